// GetExtPropertiesEx of the browser object: hands the object's state to the client test module.
