<%@ LANGUAGE="JScript" %>
<%
// The client test chain as the visitor's user agent makes it (its browser class decides which tests and
// helpers the page gets), with a wide selection of tests and an SSL check server at ?ssl=PORT that
// accepts connections and never answers. The post-back shows this page again with the values read.
var bo = Server.CreateObject("Quelmar.browserObj");
var port = String(Request.QueryString("ssl"));
bo.SSLCheckURL = "https://127.0.0.1:" + port;
bo.PortCheckURL = "http://127.0.0.1:" + port;
bo.PortsToCheck = port;
bo.ExtPropFWTimeout = 1500;
bo.BroadBandMaxWait = 1500;
bo.SetExtProperties("javascriptenabled,width,height,colordepth,timezonediff,languser,connectiontype,sslkeysize," +
  "popupsblocked,broadband,firewall,openports,javaversion,javavendor,osname,osversion,osarch,osbitsize," +
  "plugin_flashblocked,plugin_flash,plugin_flashverex,plugin_realplayer,plugin_realplayerbuild,plugin_director," +
  "plugin_directorverex,plugin_quicktime,plugin_quicktimeverex,plugin_mediaplayer,plugin_mediaplayerverex," +
  "plugin_acrobat,plugin_acrobatverex,plugin_silverlight,plugin_javaver,browserbuild,textsize,msxml,vbscriptbuild," +
  "javascriptbuild,netmeetingbuild,servicepack,fontsmoothing,langsystem,browserdatetime,imagesenabled,sslenabled");
bo.GetExtPropertiesEx(2);
%><!DOCTYPE html>
<html>
<head><title>Client test chain</title></head>
<body>
<p id="browser"><%= Server.HTMLEncode(String(bo.Browser)) %></p>
<p id="javascriptenabled"><%= bo.JavaScriptEnabled %></p>
<p id="sslkeysize"><%= bo.SSLKeySize %></p>
<p id="query"><%= Server.HTMLEncode(String(Request.ServerVariables("QUERY_STRING"))) %></p>
</body>
</html>
