<%@ LANGUAGE="JScript" %>
<%
// Load-test page: the JScript twin of work_vb.asp, answering the same bytes.
function Item(k) {
  return "<li>" + k + ": " + (k * 3 % 7) + "</li>";
}

var n = parseInt("0" + String(Request.QueryString("n")), 10);
if (!(n > 0)) n = 100;
var s = "";
var total = 0;
for (var i = 1; i <= n; ++i) {
  total = total + i * 3 % 7;
  s = s + Item(i);
  if (i % 10 == 0) {
    Response.Write("<ul>" + s + "</ul>\n");
    s = "";
  }
}
Response.Write("<p>" + total + " " + Server.HTMLEncode(Request.ServerVariables("HTTP_USER_AGENT")) + "</p>\n");
%>
