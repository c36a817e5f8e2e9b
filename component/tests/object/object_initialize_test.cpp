// Initialize: template match, version, user-agent filters and the derivations from the user agent;
// the object's use of the result cache, the request pass, logging and the page hooks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "component/object/browser_obj.h"
#include "component/object/definitions_loader.h"
#include "component/object/result_cache.h"
#include "component/tests/object/object_test_support.h"
#include "component/object/ua_detection.h"
#include "platform/com/core/error_info.h"
#include "platform/pages/fake_page_objects.h"
#include "platform/registry/registry.h"

namespace qm::component::object {

using namespace core;

namespace {

std::string templateBlock(std::string_view name, std::string_view match, std::string_view fields) {
  return "<BrowserTemplate name=\"" + std::string(name) + "\">\n<matchString>" + std::string(match) +
         "</matchString>\n" + std::string(fields) + "</BrowserTemplate>\n";
}

std::string derivationDefinitions() {
  return objtest::definitionsText(
      templateBlock("IE", "*msie*", "<Browser>IE</Browser>\n") +
      templateBlock("Firefox", "*firefox*", "<Browser>Firefox</Browser>\n<Gecko>True</Gecko>\n") +
      templateBlock("iPad", "*ipad*", "<Browser>Safari</Browser>\n<DeviceName>iPad</DeviceName>\n") +
      templateBlock("Nokia", "*nokia*", "<Browser>Nokia</Browser>\n<DeviceName>N95</DeviceName>\n") +
      templateBlock("Phone", "*windows phone*",
                    "<Browser>IE Mobile</Browser>\n<DeviceType>Phone</DeviceType>\n"
                    "<MobileDevice>True</MobileDevice>\n") +
      templateBlock("Versioned", "versioned/*",
                    "<Browser>Versioned</Browser>\n<Majorver>-1</Majorver>\n"
                    "<Versionpos>1</Versionpos>\n") +
      templateBlock("Default", "*", "<Browser>Default</Browser>\n"));
}

struct Derived {
  std::string field;
  std::string expected;
};

std::string readField(const CPropvalues& r, const std::string& field) {
  if (field == "Browser") return r.Browser;
  if (field == "OSDetails") return r.OSDetails;
  if (field == "DeviceType") return r.DeviceType;
  if (field == "MobileDevice") return std::to_string(r.MobileDevice);
  if (field == "WebKit") return std::to_string(r.WebKit);
  if (field == "GeckoBuildDate") return r.GeckoBuildDate;
  if (field == "Majorver") return std::to_string(r.Majorver);
  if (field == "Fullversion") return r.Fullversion;
  for (const BuiltinProperty& p : kBuiltinProperties)
    if (p.name == field) return std::string(builtinDynamicText(r, p.id));
  return "(unknown field " + field + ")";
}

TEST(Detection, DerivationsFromTheUserAgent) {
  auto definitions = objtest::loadedFromText(derivationDefinitions());
  struct Case {
    const char* userAgent;
    std::vector<Derived> expected;
  };
  const Case cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; .NET CLR 2.0.50727; .NET CLR 3.5.30729)",
       {{"Browser", "IE"},
        {"NETCLRVersion", "3.5.30729"},
        {"OSName", "Windows"},
        {"OSDetails", "Windows 7"},
        {"OSVersion", "6.1"}}},
      {"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.3)", {{"OSDetails", "Windows 8.1"}, {"OSVersion", "6.3"}}},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/131.0", {{"OSDetails", "Windows 10"}, {"OSVersion", "10.0"}}},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 4.0)", {{"OSDetails", "Windows NT"}, {"OSVersion", "4.0"}}},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows Phone OS 7.5)",
       {{"OSName", "Windows Phone"}, {"OSDetails", "Windows Phone 7.5"}, {"OSVersion", "7.5"}}},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows Phone)", {{"OSDetails", "Windows Phone"}, {"OSVersion", ""}}},
      {"Mozilla/5.0 (iPhone; U; like Mac OS X) Safari",
       {{"OSName", "iOS"}, {"OSVersion", "1.0"}, {"OSDetails", "iOS 1.0"}}},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 5_1 like Mac OS X)", {{"OSVersion", "5.1"}, {"OSDetails", "iOS 5.1"}}},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_6_8) AppleWebKit/534.57.2 (KHTML, like Gecko)",
       {{"OSName", "OS X"},
        {"OSVersion", "10.6.8"},
        {"OSDetails", "OS X Snow Leopard"},
        {"WebKit", "-1"},
        {"WebKitVersion", "534.57.2"}}},
      {"Mozilla/5.0 (Macintosh; Mac OS X 10.8) x", {{"OSDetails", "OS X 10.8"}}},
      {"Mozilla/5.0 (Macintosh; Mac OS X; en)", {{"OSDetails", "OS X"}, {"OSName", "OS X"}}},
      {"Mozilla/5.0 (Linux; U; Android 4.1.2; en-us)", {{"OSName", "Android"}, {"OSDetails", "Android 4.1.2"}}},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:2.0) Gecko/20100101 Firefox/4.0",
       {{"Browser", "Firefox"}, {"GeckoBuildDate", "20100101"}, {"OSName", ""}}},
      {"Mozilla/5.0 (iPad; CPU OS 6_0 like Mac OS X)",
       {{"DeviceType", "Tablet"}, {"MobileDevice", "0"}, {"OSDetails", "iOS 6.0"}}},
      {"Nokia N95/1.0", {{"DeviceType", "Handheld"}, {"MobileDevice", "-1"}}},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; Netscape 8.1.2)",
       {{"ContainerBrowser", "Netscape"},
        {"ContainerVersion", "8.1"},
        {"ContainerFullversion", "8.1.2"},
        {"OSDetails", "Windows XP"}}},
      {"Mozilla/4.0 (compatible; MSIE 7.0; America Online Browser 1.1; Windows NT 5.1)",
       {{"ContainerBrowser", "AOL Explorer"}}},
      {"Mozilla/5.0 (Macintosh) AppleWebKit/525 Fluid/0.9.4 Safari/525", {{"ContainerBrowser", "Fluid"}}},
      {"Versioned/3.2b x", {{"Majorver", "3"}, {"Fullversion", "3.2b"}}},
      {"Something (Windows 98)", {{"Browser", "Default"}, {"OSDetails", "Windows 98"}, {"OSVersion", "4.1"}}},
      {"Something (Win 9x 4.90)", {{"OSName", "Windows"}, {"OSDetails", "Windows ME"}, {"OSVersion", "4.9"}}},
      {"Something (9x 4.90)", {{"OSName", "Windows"}, {"OSDetails", "Windows ME"}, {"OSVersion", "4.9"}}},
      {"Something (Windows something)", {{"OSDetails", "Windows CE"}, {"OSVersion", "5.0"}}},
  };
  for (const Case& c : cases) {
    auto record = detectUserAgent(*definitions, c.userAgent);
    for (const Derived& d : c.expected)
      EXPECT_EQ(readField(*record, d.field), d.expected) << c.userAgent << ": " << d.field;
  }
}

TEST(Detection, UserAgentKeyCopyKeepsTheFirst999BytesAndWholeCharacters) {
  EXPECT_EQ(userAgentKeyCopy(std::string(1500, 'a')).size(), 999u);
  std::string accented = std::string(998, 'a') + "\xC3\xA9" + "tail";  // é straddles the limit
  EXPECT_EQ(userAgentKeyCopy(accented), std::string(998, 'a'));
  EXPECT_EQ(userAgentKeyCopy(std::string("ab\0cd", 5)), "ab");
}

// ---- The object over a runtime of its own ----

class ObjectTest : public ::testing::Test, protected objtest::RuntimeFixture {
 protected:
  ObjectTest() { useDefinitions(definitions()); }
  virtual std::string definitions() {
    return objtest::definitionsText(
        templateBlock("Chrome", "*chrome/*", "<Browser>Chrome</Browser>\n<Language>en</Language>\n") +
        templateBlock("Bot", "*bot*", "<Browser>Default</Browser>\n") +
        "<filter id=\"L\">\n<priority>1</priority>\n<property>Language</property>\n<condition>*</condition>\n"
        "<valueToSet>*</valueToSet>\n<type>ENV</type>\n<dataField>HTTP_ACCEPT_LANGUAGE</dataField>\n</filter>\n");
  }
  com::ComPtr<CBrowserObj> newObject() { return com::MakeComObject<CBrowserObj>(runtime); }
};

TEST_F(ObjectTest, UnmatchedUserAgentDoesNotInheritThePreviousAnswer) {
  auto object = newObject();
  ASSERT_EQ(object->InitializeText("Mozilla/5.0 Chrome/99.0"), S_OK);
  EXPECT_EQ(object->Values->Browser, "Chrome");
  ASSERT_EQ(object->InitializeText("curl/8.0"), S_OK);
  EXPECT_EQ(object->Values->Browser, "") << "no template matched: the defaults, not the previous result";
  EXPECT_EQ(object->Values->Language, "");
  auto other = newObject();
  ASSERT_EQ(other->InitializeText("curl/8.0"), S_OK);
  EXPECT_EQ(other->Values->Browser, "") << "and the cached answer for it holds no other browser either";
}

TEST_F(ObjectTest, CacheHitSharesTheRecordAndCountsHits) {
  auto first = newObject();
  auto second = newObject();
  ASSERT_EQ(first->InitializeText("Mozilla/5.0 Chrome/99.0"), S_OK);
  ASSERT_EQ(second->InitializeText("Mozilla/5.0 Chrome/99.0"), S_OK);
  EXPECT_EQ(first->Values.shared().get(), second->Values.shared().get()) << "a hit costs no copy";
  ASSERT_EQ(second->InitializeText("Mozilla/5.0 CHROME/99.0"), S_OK);
  const CacheCounters counters = runtime.current()->cache->counters();
  EXPECT_EQ(counters.TotalHits, 3);
  EXPECT_EQ(counters.CacheHits, 1);
  EXPECT_EQ(counters.CacheEntries, 2) << "keys differing in case are two entries";
  EXPECT_EQ(second->Values->Browser, "Chrome") << "they match the same template";
}

TEST_F(ObjectTest, LongUserAgentIsKeptByItsFirst999Bytes) {
  auto object = newObject();
  ASSERT_EQ(object->InitializeText("Mozilla/5.0 Chrome/1 " + std::string(1500, 'x')), S_OK);
  EXPECT_EQ(object->UserAgent.size(), 999u);
  EXPECT_EQ(object->Values->Browser, "Chrome");
}

TEST_F(ObjectTest, RequestPassRunsOnceWhenAFilteredPropertyIsReadAndLeavesTheCacheAlone) {
  qm::pages::FakePage page;
  page.userAgent("Mozilla/5.0 Chrome/99.0").header("Accept-Language", "de");
  auto object = newObject();
  ASSERT_EQ(object->OnStartPage(page.context()), S_OK);
  EXPECT_EQ(object->Values->Language, "en") << "request filters do not run inside Initialize";
  object->refreshBeforeRead(PropId::Browser);  // no request filter sets Browser
  EXPECT_FALSE(object->Refreshed);
  object->refreshBeforeRead(PropId::Language);
  EXPECT_TRUE(object->Refreshed);
  EXPECT_EQ(object->Values->Language, "de");
  const int reads = page.calls("ServerVariables.Item");
  object->refreshBeforeRead(PropId::Language);
  EXPECT_EQ(page.calls("ServerVariables.Item"), reads) << "once per object";

  auto other = newObject();
  ASSERT_EQ(other->InitializeText("Mozilla/5.0 Chrome/99.0"), S_OK);
  EXPECT_EQ(other->Values->Language, "en") << "the cached record was not changed by the first object's filter";
}

// The page's user agent reaches the object as UTF-8 text: the key it keeps must be the one Initialize
// keeps for the BSTR of the same text (bytes that are not UTF-8 read as U+FFFD, the first 999 bytes
// without cutting a character, nothing from a zero byte on), so that both find the same cache entry.
TEST_F(ObjectTest, PageMadeObjectKeysItsUserAgentAsInitializeDoes) {
  const std::string chrome = "Mozilla/5.0 Chrome/99.0 ";
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::optional<std::string> header;  // none: no User-Agent header
    std::string expectedKey;
  };
  const Case cases[] = {
      {"ASCII", chrome + "Safari/537.36", chrome + "Safari/537.36"},
      {"not ASCII", chrome + "(Z\xC3\xBCrich)", chrome + "(Z\xC3\xBCrich)"},
      {"empty", std::string(), ""},
      {"missing header", std::nullopt, ""},
      {"zero byte inside", chrome + std::string("x\0tail", 6), chrome + "x"},
      {"zero byte first", std::string("\0", 1) + chrome, ""},
      {"longer than the limit", chrome + std::string(1500, 'x'), chrome + std::string(999 - chrome.size(), 'x')},
      {"exactly the limit", chrome + std::string(999 - chrome.size(), 'x'),
       chrome + std::string(999 - chrome.size(), 'x')},
      {"two-byte character across the limit", chrome + std::string(998 - chrome.size(), 'x') + "\xC3\xA9tail",
       chrome + std::string(998 - chrome.size(), 'x')},
      {"four-byte character across the limit", chrome + std::string(997 - chrome.size(), 'x') + "\xF0\x9F\x98\x80tail",
       chrome + std::string(997 - chrome.size(), 'x')},
      {"four-byte character whose UTF-16 pair straddles the 1000th unit",
       chrome + std::string(999 - chrome.size(), 'x') + "\xF0\x9F\x98\x80",
       chrome + std::string(999 - chrome.size(), 'x')},
      {"bytes that are not UTF-8", chrome + "a\xFF\xC3" + "b", chrome + "a" + replacement + replacement + "b"},
      {"a cut sequence", chrome + "a\xE2\x82" + "b", chrome + "a" + replacement + "b"},
      {"a byte that is not UTF-8 just below the limit",
       chrome + std::string(997 - chrome.size(), 'x') + "\xFF" + "tail",
       chrome + std::string(997 - chrome.size(), 'x')},
      {"a zero byte past the limit", chrome + std::string(1200, 'x') + std::string("\0", 1),
       chrome + std::string(999 - chrome.size(), 'x')},
  };
  for (const Case& c : cases) {
    qm::pages::FakePage page;
    if (c.header) page.userAgent(*c.header);
    auto fromPage = newObject();
    ASSERT_EQ(fromPage->OnStartPage(page.context()), S_OK) << c.what;
    EXPECT_EQ(fromPage->UserAgent, c.expectedKey) << c.what;

    auto direct = newObject();
    const com::Bstr agent = com::Bstr::FromUtf8(c.header.value_or(std::string()));
    ASSERT_EQ(direct->Initialize(agent.Get(), nullptr), S_OK) << c.what;
    EXPECT_EQ(direct->UserAgent, fromPage->UserAgent) << c.what;
    EXPECT_EQ(direct->Values->Browser, fromPage->Values->Browser) << c.what;
    EXPECT_EQ(direct->Values.shared().get(), fromPage->Values.shared().get()) << c.what << ": one cache entry";
  }
}

// A host whose ServerVariables answers only by Item (no text reads) over the fake page's own objects.
// IDispatch is left out: the object reaches these through their C++ interfaces.
template <class Derived, class Interface>
struct WithoutDispatch : com::ComObject<Derived, Interface> {
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};
struct ItemOnlyVariables : WithoutDispatch<ItemOnlyVariables, IRequestDictionary> {
  explicit ItemOnlyVariables(IRequestDictionary* wrapped) : inner(wrapped) {}
  HRESULT get_Item(VARIANT key, VARIANT* value) override { return inner->get_Item(key, value); }
  HRESULT get__NewEnum(IUnknown** enumerator) override { return inner->get__NewEnum(enumerator); }
  HRESULT get_Count(LONG* count) override { return inner->get_Count(count); }
  HRESULT get_Key(VARIANT index, VARIANT* key) override { return inner->get_Key(index, key); }
  com::ComPtr<IRequestDictionary> inner;
};
struct ItemOnlyRequest : WithoutDispatch<ItemOnlyRequest, IRequest> {
  explicit ItemOnlyRequest(IRequest* wrapped) : inner(wrapped) {}
  HRESULT get_Item(BSTR name, IDispatch** value) override { return inner->get_Item(name, value); }
  HRESULT get_QueryString(IRequestDictionary** c) override { return inner->get_QueryString(c); }
  HRESULT get_Form(IRequestDictionary** c) override { return inner->get_Form(c); }
  HRESULT get_Cookies(IRequestDictionary** c) override { return inner->get_Cookies(c); }
  HRESULT get_ServerVariables(IRequestDictionary** c) override {
    com::ComPtr<IRequestDictionary> variables;
    if (HRESULT hr = inner->get_ServerVariables(&variables); FAILED(hr)) return hr;
    *c = com::MakeComObject<ItemOnlyVariables>(variables.Get()).Detach();
    return S_OK;
  }
  HRESULT get_ClientCertificate(IRequestDictionary** c) override { return inner->get_ClientCertificate(c); }
  HRESULT get_TotalBytes(LONG* bytes) override { return inner->get_TotalBytes(bytes); }
  HRESULT BinaryRead(VARIANT* count, VARIANT* bytes) override { return inner->BinaryRead(count, bytes); }
  com::ComPtr<IRequest> inner;
};
struct ItemOnlyContext : com::ComObject<ItemOnlyContext, IScriptingContext> {
  explicit ItemOnlyContext(qm::pages::FakePage& fake) : page(fake) {}
  HRESULT get_Request(IRequest** request) override {
    *request = com::MakeComObject<ItemOnlyRequest>(page.request()).Detach();
    return S_OK;
  }
  HRESULT get_Response(IResponse** response) override { return page.context()->get_Response(response); }
  HRESULT get_Server(IServer** server) override { return page.context()->get_Server(server); }
  HRESULT get_Session(ISessionObject** session) override { return page.context()->get_Session(session); }
  qm::pages::FakePage& page;
};

TEST_F(ObjectTest, AHostWhoseVariablesAnswerOnlyByItemGivesTheSameKey) {
  const std::string chrome = "Mozilla/5.0 Chrome/99.0 ";
  const std::optional<std::string> agents[] = {
      chrome + "Safari/537.36",           chrome + "(Z\xC3\xBCrich)",
      chrome + "a\xFF\xC3" + "b",         chrome + std::string(998 - chrome.size(), 'x') + "\xC3\xA9tail",
      chrome + std::string("x\0tail", 6), std::nullopt,
  };
  for (const std::optional<std::string>& agent : agents) {
    const std::string what = agent ? *agent : "(no header)";
    qm::pages::FakePage page;
    if (agent) page.userAgent(*agent);
    com::ComPtr<IRequestDictionary> variables;
    ASSERT_EQ(com::MakeComObject<ItemOnlyRequest>(page.request())->get_ServerVariables(&variables), S_OK);
    com::ComPtr<IRequestText> reader;
    ASSERT_EQ(variables->QueryInterface(IID_PPV_ARGS(&reader)), E_NOINTERFACE) << "only Item answers";

    auto byItem = newObject();
    auto context = com::MakeComObject<ItemOnlyContext>(page);
    ASSERT_EQ(byItem->OnStartPage(context.Get()), S_OK) << what;
    auto byText = newObject();
    ASSERT_EQ(byText->OnStartPage(page.context()), S_OK) << what;
    EXPECT_EQ(byItem->UserAgent, byText->UserAgent) << what;
    EXPECT_EQ(byItem->Values.shared().get(), byText->Values.shared().get()) << what << ": one cache entry";
  }
}

TEST_F(ObjectTest, PageHooks) {
  {
    qm::pages::FakePage page;  // no user agent: initialised with an empty one
    auto object = newObject();
    EXPECT_EQ(object->OnStartPage(page.context()), S_OK);
    EXPECT_TRUE(object->Initialized);
    EXPECT_EQ(object->UserAgent, "");
    EXPECT_TRUE(object->Request && object->Response && object->Server);
    EXPECT_EQ(object->OnEndPage(), S_OK);
    EXPECT_FALSE(object->Request || object->Response || object->Server);
    EXPECT_TRUE(object->Initialized);
  }
  {
    qm::pages::FakePage page;
    page.failOn("ScriptingContext.Server", E_ACCESSDENIED);
    auto object = newObject();
    EXPECT_EQ(object->OnStartPage(page.context()), E_ACCESSDENIED);
    EXPECT_FALSE(object->Request || object->Response || object->Server);
    EXPECT_EQ(object->OnStartPage(nullptr), E_POINTER);
  }
  {
    // Initialize fails the first time (no data file); the next OnStartPage tries again.
    std::filesystem::rename(dataFile(), dataFile() + ".away");
    ComponentRuntime fresh(objtest::runtimeSettings(root, clock));
    fresh.setDataFilePath(dataFile());
    qm::pages::FakePage page;
    page.userAgent("Mozilla/5.0 Chrome/99.0");
    auto object = com::MakeComObject<CBrowserObj>(fresh);
    EXPECT_EQ(object->OnStartPage(page.context()), E_FAIL);
    EXPECT_EQ(com::TakeComError().description,
              "Can not find browser definition data file. I am looking for " + dataFile());
    EXPECT_FALSE(object->Initialized);
    std::filesystem::rename(dataFile() + ".away", dataFile());
    EXPECT_EQ(object->OnStartPage(page.context()), S_OK);
    EXPECT_TRUE(object->Initialized);
    EXPECT_EQ(object->Values->Browser, "Chrome");
  }
}

TEST_F(ObjectTest, IdentityAnswers) {
  auto object = newObject();
  EXPECT_EQ(object->InterfaceSupportsErrorInfo(IID_IBrowserObj), S_OK);
  EXPECT_EQ(object->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(object->CanBePooled(), FALSE);
  EXPECT_EQ(object->Activate(), S_OK);
  com::ComPtr<IObjectControl> control;
  EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&control)), S_OK);
  com::ComPtr<IDispatch> dispatch;
  EXPECT_EQ(object->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
}

TEST_F(ObjectTest, LoggingUnknownBrowsersWritesOnlyTheDefaultTemplatesAgents) {
  auto key = qm::registry::Key::create(qm::registry::Hive::LocalMachine, std::string(objtest::kOptionsPath));
  key->setDword("loggingEnabled", 1);
  key->setDword("loggingType", 1);
  key->setString("logFile", root.file("browsers.out"));
  auto object = newObject();
  ASSERT_EQ(object->InitializeText("Mozilla/5.0 Chrome/99.0"), S_OK);
  ASSERT_EQ(object->InitializeText("SomeBot/1.0"), S_OK);
  ASSERT_EQ(object->InitializeText("curl/8.0"), S_OK);  // no template, no browser name: not "Default"
  std::ifstream in(root.file("browsers.out"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find(": SomeBot/1.0\n"), std::string::npos) << log;
  // "MM/DD/YY HH:MM:SS: "
  ASSERT_GE(log.size(), 19u);
  EXPECT_EQ(log[2], '/');
  EXPECT_EQ(log[5], '/');
  EXPECT_EQ(log[8], ' ');
  EXPECT_EQ(log[11], ':');
  EXPECT_EQ(log[17], ':');
}

}  // namespace

}  // namespace qm::component::object
