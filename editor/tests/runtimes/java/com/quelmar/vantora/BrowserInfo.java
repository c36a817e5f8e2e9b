// A test stand-in: the visitor as the detection component, started on this request, sees it.
package com.quelmar.vantora;

public class BrowserInfo {
  final long view;

  BrowserInfo(long view) { this.view = view; }

  public String getProperty(String name) { return Bridge.property(view, name); }
}
