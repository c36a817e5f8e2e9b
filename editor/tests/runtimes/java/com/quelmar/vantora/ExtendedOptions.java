// A test stand-in for the outside Java library's options of the client tests: the members that the
// generated ColdFusion, JSP and servlet code names. Test-only, never shipped.
package com.quelmar.vantora;

public class ExtendedOptions {
  public static final int REQUEST_TYPE_AUTO = 0;

  String vrwsURL = "";
  String properties = "";
  String bodyTag = "";
  String pageMessage = "";
  String pageTitle = "";
  int requestType = REQUEST_TYPE_AUTO;

  public void setVrwsURL(String url) { vrwsURL = url; }
  public void addProperties(String names) { properties = properties.isEmpty() ? names : properties + ", " + names; }
  public void setPluginCustomID(String id) {}
  public void setPortsToCheck(String ports) {}
  public void setPortCheckURL(String url) {}
  public void setFontsToCheck(String fonts) {}
  public void setJVMCodeBase(String codeBase) {}
  public void setBodyTag(String tag) { bodyTag = tag; }
  public void setPageMessage(String message) { pageMessage = message; }
  public void setPageTitle(String title) { pageTitle = title; }
  public void setRequestType(int type) { requestType = type; }
}
