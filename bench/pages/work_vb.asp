<%@ LANGUAGE="VBScript" %>
<%
' Load-test page: a loop that builds text and calls a function, the request read, the answer written
' in pieces. work_js.asp does the same in JScript and answers the same bytes.
Function Item(k)
  Item = "<li>" & k & ": " & (k * 3 Mod 7) & "</li>"
End Function

Dim n, i, s, total
n = CInt("0" & Request.QueryString("n"))
If n <= 0 Then n = 100
s = ""
total = 0
For i = 1 To n
  total = total + i * 3 Mod 7
  s = s & Item(i)
  If i Mod 10 = 0 Then
    Response.Write "<ul>" & s & "</ul>" & vbLf
    s = ""
  End If
Next
Response.Write "<p>" & total & " " & Server.HTMLEncode(Request.ServerVariables("HTTP_USER_AGENT")) & "</p>" & vbLf
%>
