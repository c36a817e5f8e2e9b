// The page objects a script page and the components it creates see: the scripting context and its
// Request, Response, Server and Session. Each object is an IDispatch (scripts reach it by member name)
// and also a C++ interface that components call directly. This header holds only the interfaces;
// the objects over a live HTTP exchange live in page_context.h, the in-memory fakes in
// fake_page_objects.h.
//
// Conventions: every member returns an HRESULT; out-parameters receive a new reference or a new BSTR
// that the caller frees; a failing member sets error info. Indices are 1-based as in scripts.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/com.h"

// The identity components query the page context for is IID_IScriptingContext.
inline constexpr IID IID_IScriptingContext = qm::com::MakeGuid("{D97A6DA0-A868-11CF-83AE-00B0C90C2BD8}");
inline constexpr IID IID_IRequest = qm::com::MakeGuid("{64CE4888-6344-4040-9D7C-A9D254725B20}");
inline constexpr IID IID_IRequestDictionary = qm::com::MakeGuid("{55CDB62B-862E-429D-9D4E-9CC98C414C26}");
inline constexpr IID IID_IRequestText = qm::com::MakeGuid("{37D9FD9A-3087-45F4-8427-5F03411908C3}");
inline constexpr IID IID_IReadCookie = qm::com::MakeGuid("{C29BB3AE-0696-4B33-88B4-A1D925441656}");
inline constexpr IID IID_IWriteCookie = qm::com::MakeGuid("{B3AB3CDD-AE86-4AE9-9C71-87C9C6F90FC4}");
inline constexpr IID IID_IStringList = qm::com::MakeGuid("{2A84A69F-3531-43A2-A19A-BC1EEDC58F64}");
inline constexpr IID IID_IResponse = qm::com::MakeGuid("{9F85FEF0-11D0-4E83-A138-5E88383B358A}");
inline constexpr IID IID_IServer = qm::com::MakeGuid("{1D8A73CD-2B9E-4293-A85F-777D7D11ABAF}");
inline constexpr IID IID_ISessionObject = qm::com::MakeGuid("{47D5B755-7C4D-4122-91B3-8A7ADD9FAE7F}");

struct IRequest;
struct IResponse;
struct IServer;
struct ISessionObject;

// The values of one name in QueryString, Form or ServerVariables. Its default member (DISPID_VALUE)
// is the values joined by ", ", or EMPTY when the name was not sent.
struct IStringList : IDispatch {
  virtual HRESULT get_Item(VARIANT index, VARIANT* value) = 0;  // index missing: the joined text
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;

 protected:
  ~IStringList() = default;
};

// A named collection: QueryString, Form, Cookies (request and response), ServerVariables,
// ClientCertificate. Item takes a name (compared without regard to case) or a 1-based index.
// QueryString, Form and ServerVariables answer an IStringList; request Cookies an IReadCookie;
// response Cookies an IWriteCookie (created on first use); ClientCertificate a string.
// _NewEnum enumerates the keys.
struct IRequestDictionary : IDispatch {
  virtual HRESULT get_Item(VARIANT key, VARIANT* value) = 0;
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Key(VARIANT index, VARIANT* key) = 0;

 protected:
  ~IRequestDictionary() = default;
};

// What QueryString, Form, ServerVariables and ClientCertificate also answer to a component of this
// process that reads a value by name only as text: the text of what Item answers for that name (a list's
// values joined by ", "), as UTF-8 in the caller's string, with no value object and no BSTR made for it.
// The read counts and fails as an Item read does. S_FALSE, with empty text, when the name was not sent.
struct IRequestText : IUnknown {
  virtual HRESULT ReadText(std::string_view name, std::string* text) = 0;

 protected:
  ~IRequestText() = default;
};

// One cookie the browser sent. Its default member is the whole value as sent; "k1=v1&k2=v2" values
// also form a sub-key dictionary whose values are URL-decoded once. _NewEnum enumerates sub-keys.
struct IReadCookie : IDispatch {
  virtual HRESULT get_Item(VARIANT subkey, VARIANT* value) = 0;  // subkey missing: the whole value
  virtual HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) = 0;
  virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
  virtual HRESULT get_Count(LONG* count) = 0;
  virtual HRESULT get_Key(VARIANT index, VARIANT* key) = 0;

 protected:
  ~IReadCookie() = default;
};

// One cookie the answer sets. Without Expires it is a session cookie; the path is "/" unless set.
// Expires is an automation date in local time.
struct IWriteCookie : IDispatch {
  virtual HRESULT put_Item(VARIANT subkey, BSTR value) = 0;  // subkey missing: the whole value
  virtual HRESULT put_Expires(DATE expires) = 0;
  virtual HRESULT put_Domain(BSTR domain) = 0;
  virtual HRESULT put_Path(BSTR path) = 0;
  virtual HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) = 0;

 protected:
  ~IWriteCookie() = default;
};

struct IRequest : IDispatch {
  // Default member: looks the name up in QueryString, Form, Cookies, ClientCertificate and
  // ServerVariables in that order; answers an IStringList (or IReadCookie) as a dispatch.
  virtual HRESULT get_Item(BSTR name, IDispatch** value) = 0;
  virtual HRESULT get_QueryString(IRequestDictionary** collection) = 0;
  virtual HRESULT get_Form(IRequestDictionary** collection) = 0;
  virtual HRESULT get_Cookies(IRequestDictionary** collection) = 0;
  virtual HRESULT get_ServerVariables(IRequestDictionary** collection) = 0;
  virtual HRESULT get_ClientCertificate(IRequestDictionary** collection) = 0;
  virtual HRESULT get_TotalBytes(LONG* bytes) = 0;
  // Reads up to *count bytes of the body as a VT_ARRAY|VT_UI1; *count becomes the bytes read.
  virtual HRESULT BinaryRead(VARIANT* count, VARIANT* bytes) = 0;

 protected:
  ~IRequest() = default;
};

// The answer being built. Buffered by default: nothing reaches the client before Flush or the end of
// the page, so headers may change until then. A member that would change headers after they were
// sent fails with E_FAIL. End stops the page after the current call returns to the script.
struct IResponse : IDispatch {
  virtual HRESULT Write(VARIANT text) = 0;
  virtual HRESULT BinaryWrite(VARIANT bytes) = 0;  // VT_ARRAY|VT_UI1 (or a string: its UTF-8 bytes)
  virtual HRESULT End() = 0;
  virtual HRESULT Clear() = 0;  // drops the buffered body
  virtual HRESULT Flush() = 0;
  virtual HRESULT get_Buffer(VARIANT_BOOL* buffer) = 0;
  virtual HRESULT put_Buffer(VARIANT_BOOL buffer) = 0;
  virtual HRESULT get_ContentType(BSTR* type) = 0;
  virtual HRESULT put_ContentType(BSTR type) = 0;
  virtual HRESULT get_CharSet(BSTR* charset) = 0;
  virtual HRESULT put_CharSet(BSTR charset) = 0;
  virtual HRESULT get_Expires(VARIANT* minutes) = 0;
  virtual HRESULT put_Expires(LONG minutes) = 0;  // minutes from now; 0 or less: already expired
  virtual HRESULT get_ExpiresAbsolute(VARIANT* when) = 0;
  virtual HRESULT put_ExpiresAbsolute(DATE when) = 0;  // local time
  virtual HRESULT AddHeader(BSTR name, BSTR value) = 0;
  virtual HRESULT get_Cookies(IRequestDictionary** collection) = 0;
  virtual HRESULT Redirect(BSTR url) = 0;  // 302 with Location, then End
  virtual HRESULT get_Status(BSTR* status) = 0;
  virtual HRESULT put_Status(BSTR status) = 0;  // "404 Not Found"
  virtual HRESULT get_IsClientConnected(VARIANT_BOOL* connected) = 0;

 protected:
  ~IResponse() = default;
};

struct IServer : IDispatch {
  // Creates by ProgID; an object with OnStartPage gets it called with the page's context now and
  // OnEndPage when the page ends.
  virtual HRESULT CreateObject(BSTR progId, IDispatch** object) = 0;
  virtual HRESULT MapPath(BSTR path, BSTR* physical) = 0;
  virtual HRESULT HTMLEncode(BSTR text, BSTR* encoded) = 0;
  virtual HRESULT URLEncode(BSTR text, BSTR* encoded) = 0;
  virtual HRESULT get_ScriptTimeout(LONG* seconds) = 0;
  virtual HRESULT put_ScriptTimeout(LONG seconds) = 0;

 protected:
  ~IServer() = default;
};

// The visitor's session: values by name (compared without regard to case), kept in memory and found
// again through a cookie. Default member: Value.
struct ISessionObject : IDispatch {
  virtual HRESULT get_SessionID(BSTR* id) = 0;
  virtual HRESULT get_Value(BSTR name, VARIANT* value) = 0;
  virtual HRESULT put_Value(BSTR name, VARIANT value) = 0;
  virtual HRESULT get_Timeout(LONG* minutes) = 0;
  virtual HRESULT put_Timeout(LONG minutes) = 0;
  virtual HRESULT Abandon() = 0;

 protected:
  ~ISessionObject() = default;
};

struct IScriptingContext : IUnknown {
  virtual HRESULT get_Request(IRequest** request) = 0;
  virtual HRESULT get_Response(IResponse** response) = 0;
  virtual HRESULT get_Server(IServer** server) = 0;
  virtual HRESULT get_Session(ISessionObject** session) = 0;

 protected:
  ~IScriptingContext() = default;
};

QM_INTERFACE_IID(IScriptingContext, IID_IScriptingContext);
QM_INTERFACE_IID(IRequest, IID_IRequest);
QM_INTERFACE_IID(IRequestDictionary, IID_IRequestDictionary);
QM_INTERFACE_IID(IRequestText, IID_IRequestText);
QM_INTERFACE_IID(IReadCookie, IID_IReadCookie);
QM_INTERFACE_IID(IWriteCookie, IID_IWriteCookie);
QM_INTERFACE_IID(IStringList, IID_IStringList);
QM_INTERFACE_IID(IResponse, IID_IResponse);
QM_INTERFACE_IID(IServer, IID_IServer);
QM_INTERFACE_IID(ISessionObject, IID_ISessionObject);
