// The page objects a script page and the components it creates see: the scripting context and its
// Request, Response, Server and Session. Each object is an IDispatch (scripts reach it by member name)
// and also a C++ interface that components call directly. This header holds only the interfaces;
// the objects over a live HTTP exchange live in page_context.h, the in-memory fakes in
// fake_page_objects.h.
//
// Conventions: every member returns an HRESULT; out-parameters receive a new reference or a new BSTR
// that the caller frees; a failing member sets error info. Indices are 1-based as in scripts.
#pragma once

#include "platform/com/com.h"

// {D97A6DA0-A868-11CF-83AE-00B0C90C2BD8}: the identity components query the page context for.
inline constexpr IID IID_IScriptingContext = {0xD97A6DA0, 0xA868, 0x11CF, {0x83, 0xAE, 0x00, 0xB0, 0xC9, 0x0C, 0x2B, 0xD8}};
inline constexpr IID IID_IRequest = {0x64CE4888, 0x6344, 0x4040, {0x9D, 0x7C, 0xA9, 0xD2, 0x54, 0x72, 0x5B, 0x20}};
inline constexpr IID IID_IRequestDictionary = {0x55CDB62B, 0x862E, 0x429D, {0x9D, 0x4E, 0x9C, 0xC9, 0x8C, 0x41, 0x4C, 0x26}};
inline constexpr IID IID_IReadCookie = {0xC29BB3AE, 0x0696, 0x4B33, {0x88, 0xB4, 0xA1, 0xD9, 0x25, 0x44, 0x16, 0x56}};
inline constexpr IID IID_IWriteCookie = {0xB3AB3CDD, 0xAE86, 0x4AE9, {0x9C, 0x71, 0x87, 0xC9, 0xC6, 0xF9, 0x0F, 0xC4}};
inline constexpr IID IID_IStringList = {0x2A84A69F, 0x5531, 0x43A2, {0xA1, 0x9A, 0xBC, 0x1E, 0xED, 0xC5, 0x8F, 0x64}};
inline constexpr IID IID_IResponse = {0x9F85FEF0, 0x11D0, 0x4E83, {0xA1, 0x38, 0x5E, 0x88, 0x38, 0x3B, 0x35, 0x8A}};
inline constexpr IID IID_IServer = {0x1D8A73CD, 0x2B9E, 0x4293, {0xA8, 0x5F, 0x77, 0x7D, 0x7D, 0x11, 0xAB, 0xAF}};
inline constexpr IID IID_ISessionObject = {0x47D5B755, 0x7C4D, 0x4122, {0x91, 0xB3, 0x8A, 0x7A, 0xDD, 0x9F, 0xAE, 0x7F}};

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
};

// One cookie the browser sent. Its default member is the whole value as sent; "k1=v1&k2=v2" values
// also form a sub-key dictionary whose values are URL-decoded once. _NewEnum enumerates sub-keys.
struct IReadCookie : IDispatch {
    virtual HRESULT get_Item(VARIANT subkey, VARIANT* value) = 0;  // subkey missing: the whole value
    virtual HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) = 0;
    virtual HRESULT get__NewEnum(IUnknown** enumerator) = 0;
    virtual HRESULT get_Count(LONG* count) = 0;
    virtual HRESULT get_Key(VARIANT index, VARIANT* key) = 0;
};

// One cookie the answer sets. Without Expires it is a session cookie; the path is "/" unless set.
// Expires is an automation date in local time.
struct IWriteCookie : IDispatch {
    virtual HRESULT put_Item(VARIANT subkey, BSTR value) = 0;  // subkey missing: the whole value
    virtual HRESULT put_Expires(DATE expires) = 0;
    virtual HRESULT put_Domain(BSTR domain) = 0;
    virtual HRESULT put_Path(BSTR path) = 0;
    virtual HRESULT get_HasKeys(VARIANT_BOOL* hasKeys) = 0;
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
};

// The answer being built. Buffered by default: nothing reaches the client before Flush or the end of
// the page, so headers may change until then. A member that would change headers after they were
// sent fails with E_FAIL. End stops the page after the current call returns to the script.
struct IResponse : IDispatch {
    virtual HRESULT Write(VARIANT text) = 0;
    virtual HRESULT BinaryWrite(VARIANT bytes) = 0;  // VT_ARRAY|VT_UI1 (or a string: its UTF-8 bytes)
    virtual HRESULT End() = 0;
    virtual HRESULT Clear() = 0;                      // drops the buffered body
    virtual HRESULT Flush() = 0;
    virtual HRESULT get_Buffer(VARIANT_BOOL* buffer) = 0;
    virtual HRESULT put_Buffer(VARIANT_BOOL buffer) = 0;
    virtual HRESULT get_ContentType(BSTR* type) = 0;
    virtual HRESULT put_ContentType(BSTR type) = 0;
    virtual HRESULT get_CharSet(BSTR* charset) = 0;
    virtual HRESULT put_CharSet(BSTR charset) = 0;
    virtual HRESULT get_Expires(VARIANT* minutes) = 0;
    virtual HRESULT put_Expires(LONG minutes) = 0;    // minutes from now; 0 or less: already expired
    virtual HRESULT get_ExpiresAbsolute(VARIANT* when) = 0;
    virtual HRESULT put_ExpiresAbsolute(DATE when) = 0;  // local time
    virtual HRESULT AddHeader(BSTR name, BSTR value) = 0;
    virtual HRESULT get_Cookies(IRequestDictionary** collection) = 0;
    virtual HRESULT Redirect(BSTR url) = 0;           // 302 with Location, then End
    virtual HRESULT get_Status(BSTR* status) = 0;
    virtual HRESULT put_Status(BSTR status) = 0;      // "404 Not Found"
    virtual HRESULT get_IsClientConnected(VARIANT_BOOL* connected) = 0;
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
};

struct IScriptingContext : IUnknown {
    virtual HRESULT get_Request(IRequest** request) = 0;
    virtual HRESULT get_Response(IResponse** response) = 0;
    virtual HRESULT get_Server(IServer** server) = 0;
    virtual HRESULT get_Session(ISessionObject** session) = 0;
};
