// A test stand-in for the outside .NET library that the generated ASP.NET pages call: the classes and
// members those pages name, each reaching the real detection component through the native bridge
// (libqm_vantora_bridge.so) by P/Invoke. Test-only, never shipped.
using System;
using System.Runtime.InteropServices;
using System.Web;

namespace Quelmar.Vantora
{
    static class Bridge
    {
        const string Library = "qm_vantora_bridge";
        [DllImport(Library)] public static extern IntPtr qm_vantora_open(string userAgent, string cookies, string query);
        [DllImport(Library)] public static extern int qm_vantora_extended(IntPtr view, string properties, string bodyTag,
                                                                         string title, string message);
        [DllImport(Library)] public static extern IntPtr qm_vantora_log(IntPtr view);
        [DllImport(Library)] public static extern IntPtr qm_vantora_body(IntPtr view);
        [DllImport(Library)] public static extern void qm_vantora_close(IntPtr view);

        public static string Text(IntPtr text)
        {
            return text == IntPtr.Zero ? null : Marshal.PtrToStringAnsi(text);
        }
    }

    public class ExtendedOptions
    {
        internal string properties = "";
        public void AddProperties(string names) { properties = properties.Length == 0 ? names : properties + ", " + names; }
        public string PluginCustomID { get; set; }
        public string PortsToCheck { get; set; }
        public string FontsToCheck { get; set; }
        public string PageTitle { get; set; }
        public string PageMessage { get; set; }
        public string BodyTag { get; set; }
    }

    public class ExtendedBrowserObj
    {
    }

    public class LogOptions
    {
        public string VrwsURL { get; set; }
        public string PropertiesToLog { get; set; }
        public string SessionIDCookieName { get; set; }
        public string SessionID { get; set; }
        public string UserIDCookieName { get; set; }
        public string UserID { get; set; }
        public string ExtraString1 { get; set; }
        public string ExtraString2 { get; set; }
        public string ExtraString3 { get; set; }
        public string ExtraString4 { get; set; }
        public string ExtraString5 { get; set; }
    }

    public class BrowserObj
    {
        const string ItemKey = "Quelmar.Vantora.BrowserObj";
        IntPtr view;

        // The component started on this request; the page view ends once the beacon is written or the
        // client-test page is the answer.
        public static BrowserObj GetBrowser()
        {
            HttpContext context = HttpContext.Current;
            HttpRequest request = context.Request;
            string query = request.Url.Query.StartsWith("?") ? request.Url.Query.Substring(1) : request.Url.Query;
            BrowserObj browser = new BrowserObj();
            browser.view = Bridge.qm_vantora_open(request.UserAgent ?? "", request.Headers["Cookie"] ?? "", query);
            if (browser.view == IntPtr.Zero) throw new InvalidOperationException("the detection component could not be started");
            context.Items[ItemKey] = browser;
            return browser;
        }

        // Runs the client tests of the options' properties; while they are still to run, the component's
        // test page is the answer and the request ends here.
        public static ExtendedBrowserObj GetExtendedBrowser(ExtendedOptions options)
        {
            HttpContext context = HttpContext.Current;
            BrowserObj browser = (BrowserObj)context.Items[ItemKey];
            int state = Bridge.qm_vantora_extended(browser.view, options.properties, options.BodyTag ?? "",
                                                   options.PageTitle ?? "", options.PageMessage ?? "");
            if (state < 0) throw new InvalidOperationException("the client tests could not be set up");
            if (state == 1)
            {
                context.Response.Write(Bridge.Text(Bridge.qm_vantora_body(browser.view)));
                browser.Close();
                context.Response.End();
            }
            return new ExtendedBrowserObj();
        }

        public static string GetLogData(BrowserObj browser, ExtendedBrowserObj extended)
        {
            string text = Bridge.Text(Bridge.qm_vantora_log(browser.view)) ?? "";
            browser.Close();
            return text;
        }

        public static void LogData(BrowserObj browser, ExtendedBrowserObj extended)
        {
            HttpContext.Current.Response.Write(GetLogData(browser, extended));
        }

        public static void LogData(BrowserObj browser, ExtendedBrowserObj extended, LogOptions options)
        {
            LogData(browser, extended);
        }

        void Close()
        {
            if (view == IntPtr.Zero) return;
            Bridge.qm_vantora_close(view);
            view = IntPtr.Zero;
        }
    }
}
