// A test stand-in for the outside Java library's entry class: the members that the generated
// ColdFusion, JSP and servlet code calls, each reaching the real detection component through the native
// bridge by JNI. The page view ends when the request's attribute is replaced or at logData. Test-only.
package com.quelmar.vantora;

import java.io.IOException;
import javax.servlet.http.HttpServletRequest;
import javax.servlet.http.HttpServletResponse;

public class Vantora {
  private static final String VIEW = "com.quelmar.vantora.view";

  public static BrowserInfo getBrowserInfo(HttpServletRequest request) {
    String cookies = request.getHeader("Cookie");
    String query = request.getQueryString();
    String agent = request.getHeader("User-Agent");
    long view = Bridge.open(agent == null ? "" : agent, cookies == null ? "" : cookies, query == null ? "" : query);
    if (view == 0) throw new IllegalStateException("the detection component could not be started");
    BrowserInfo browser = new BrowserInfo(view);
    request.setAttribute(VIEW, browser);
    return browser;
  }

  // Null while the client tests are still to run: the component's test page is then the answer.
  public static ExtendedBrowserInfo getExtendedBrowserInfo(HttpServletRequest request, HttpServletResponse response,
                                                           ExtendedOptions options) throws IOException {
    BrowserInfo browser = (BrowserInfo) request.getAttribute(VIEW);
    if (!options.properties.isEmpty()) {
      int state = Bridge.extended(browser.view, options.properties, options.bodyTag, options.pageTitle,
                                  options.pageMessage);
      if (state < 0) throw new IllegalStateException("the client tests could not be set up");
      if (state == 1) {
        response.setContentType("text/html");
        response.getWriter().print(Bridge.body(browser.view));
        Bridge.close(browser.view);
        return null;
      }
    }
    return new ExtendedBrowserInfo(browser);
  }

  // The text to write into the page: the component's statistics beacon.
  public static String logData(BrowserInfo browser, ExtendedBrowserInfo extended, String properties) {
    String text = Bridge.log(browser.view);
    Bridge.close(browser.view);
    return text == null ? "" : text;
  }
}
