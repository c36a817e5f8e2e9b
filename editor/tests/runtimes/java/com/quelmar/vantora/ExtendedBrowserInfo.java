// A test stand-in: the extended values, known once the client tests ran.
package com.quelmar.vantora;

public class ExtendedBrowserInfo {
  final BrowserInfo browser;

  ExtendedBrowserInfo(BrowserInfo browser) { this.browser = browser; }
}
