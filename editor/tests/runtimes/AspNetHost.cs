// A small web server for the runs of the generated ASP.NET pages: Mono's own ASP.NET runtime
// (System.Web, the pages compiled and run by HttpRuntime) behind an HttpListener on a loopback port.
// It stands where xsp4 would, because Debian's xsp4 no longer starts under Mono 6.8 (it still names
// TLS types that Mono.Security dropped). Test-only.
//   mono AspNetHost.exe PORT ROOT      (AspNetHost.exe must also be in ROOT/bin)
using System;
using System.Collections.Generic;
using System.IO;
using System.Net;
using System.Threading;
using System.Web;
using System.Web.Hosting;

// One request and its answer, kept in the server's application domain and reached from the page's.
public class Exchange : MarshalByRefObject
{
    public string Page, Query, UserAgent, Cookie;
    public int Status = 200;
    public readonly List<KeyValuePair<string, string>> Headers = new List<KeyValuePair<string, string>>();
    public readonly MemoryStream Body = new MemoryStream();
    readonly ManualResetEvent done = new ManualResetEvent(false);

    public override object InitializeLifetimeService() { return null; }
    public void AddHeader(string name, string value) { Headers.Add(new KeyValuePair<string, string>(name, value)); }
    public void Write(byte[] data, int length) { Body.Write(data, 0, length); }
    public void Finish() { done.Set(); }
    public bool Wait(int ms) { return done.WaitOne(ms); }
}

class Worker : SimpleWorkerRequest
{
    readonly Exchange exchange;

    public Worker(Exchange exchange) : base(exchange.Page, exchange.Query, TextWriter.Null) { this.exchange = exchange; }

    public override string GetKnownRequestHeader(int index)
    {
        if (index == HeaderUserAgent) return exchange.UserAgent;
        if (index == HeaderCookie) return exchange.Cookie;
        return base.GetKnownRequestHeader(index);
    }
    public override void SendStatus(int statusCode, string statusDescription) { exchange.Status = statusCode; }
    public override void SendKnownResponseHeader(int index, string value)
    {
        exchange.AddHeader(GetKnownResponseHeaderName(index), value);
    }
    public override void SendUnknownResponseHeader(string name, string value) { exchange.AddHeader(name, value); }
    public override void SendResponseFromMemory(byte[] data, int length) { exchange.Write(data, length); }
    public override void FlushResponse(bool finalFlush) {}
    public override void EndOfRequest() { exchange.Finish(); }
}

// Lives in the application's domain.
public class PageRunner : MarshalByRefObject
{
    public override object InitializeLifetimeService() { return null; }
    public void Process(Exchange exchange) { HttpRuntime.ProcessRequest(new Worker(exchange)); }
}

static class AspNetHost
{
    static int Main(string[] args)
    {
        int port = int.Parse(args[0]);
        string root = Path.GetFullPath(args[1]);
        var runner = (PageRunner)ApplicationHost.CreateApplicationHost(typeof(PageRunner), "/", root);
        var listener = new HttpListener();
        listener.Prefixes.Add("http://127.0.0.1:" + port + "/");
        listener.Start();
        Console.WriteLine("listening on http://127.0.0.1:" + port + "/");
        while (true)
        {
            HttpListenerContext context = listener.GetContext();
            var exchange = new Exchange();
            exchange.Page = context.Request.Url.AbsolutePath.TrimStart('/');
            exchange.Query = context.Request.Url.Query.TrimStart('?');
            exchange.UserAgent = context.Request.UserAgent ?? "";
            exchange.Cookie = context.Request.Headers["Cookie"] ?? "";
            runner.Process(exchange);
            if (!exchange.Wait(60000)) exchange.Status = 504;
            HttpListenerResponse response = context.Response;
            response.StatusCode = exchange.Status;
            foreach (var header in exchange.Headers)
            {
                if (string.Equals(header.Key, "Content-Length", StringComparison.OrdinalIgnoreCase)) continue;
                if (string.Equals(header.Key, "Content-Type", StringComparison.OrdinalIgnoreCase))
                    response.ContentType = header.Value;
                else
                    response.AppendHeader(header.Key, header.Value);
            }
            byte[] body = exchange.Body.ToArray();
            response.ContentLength64 = body.Length;
            response.OutputStream.Write(body, 0, body.Length);
            response.Close();
        }
    }
}
