// Creating objects by class: the toy server library registered in a temporary registry store,
// created by ProgID, unloaded by CoFreeUnusedLibraries; classes registered in the process.
#include "platform/com/com.h"
#include "platform/com/tests/toy_server.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_folder.h"
#include "platform/testing/wait_for.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::com {
namespace {
using qm::registry::Hive;

// Checks the path from a name to a live object: ProgID to CLSID, CLSID to library path, library to
// class factory, factory to object, and back to unloading once nothing is in use. The fixture
// gives its tests a temporary registry store, which they fill through the toy server's own
// registration entry point or by writing keys directly. Tests then change keys in this process, in
// a forked child or by switching stores, and see how soon creation follows. The last two tests
// work without a store, on a class registered in the process and on apartment initialization.
class ComActivation : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace("qm_com_registry");
    // Kept so that a test which points QM_REGISTRY_ROOT at another store can switch back.
    root_ = store_->root();
  }
  void TearDown() override {
    // Drops libraries a test left loaded, so that the next test can start from a count of zero.
    CoFreeUnusedLibraries();
    store_.reset();
  }

  // Registers the toy server through its own DllRegisterServer, as an installer would.
  void RegisterToyServer() {
    // RTLD_LOCAL keeps the library's exported names out of the process-wide symbol lookup; dlsym
    // finds the entry through the handle. A failed ASSERT in this helper leaves the helper, not
    // the calling test.
    void* lib = dlopen(QM_TOY_SERVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<PfnDllRegisterServer>(dlsym(lib, "DllRegisterServer"));
    ASSERT_NE(entry, nullptr);
    // An expectation rather than an assertion, so that dlclose still runs after a failure.
    EXPECT_EQ(entry(), S_OK);
    dlclose(lib);
  }

  std::optional<::qm::testing::RegistryStore> store_;
  std::string root_;
};

TEST_F(ComActivation, NothingRegistered) {
  ComPtr<IUnknown> obj;
  EXPECT_EQ(CoCreateInstance(CLSID_ToyCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&obj)), REGDB_E_CLASSNOTREG);
  CLSID clsid;
  // A missing ProgID and a missing class are told apart: the name lookup fails with
  // CO_E_CLASSSTRING, lookups that start from a CLSID with REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CLSIDFromProgID(u"QmTest.ToyCounter", &clsid), CO_E_CLASSSTRING);
  LPOLESTR progId = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(CLSID_ToyCounter, &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(ComActivation, CreateByProgIdThenUnloadWhenUnused) {
  RegisterToyServer();
  CoFreeUnusedLibraries();
  // The zero baseline makes the later count of 1 attributable to the creation by name.
  ASSERT_EQ(LoadedServerLibraryCount(), 0u);

  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"QmTest.ToyCounter", &clsid), S_OK) << "found through CLSID of the ProgID";
  EXPECT_EQ(clsid, CLSID_ToyCounter);
  // With its own CLSID subkey gone, the unversioned name can be resolved only by way of CurVer:
  // QmTest.ToyCounter leads to QmTest.ToyCounter.1, whose CLSID names the class.
  ASSERT_EQ(qm::registry::Key::open(Hive::ClassesRoot, "QmTest.ToyCounter")->deleteTree("CLSID"), ERROR_SUCCESS);
  ASSERT_EQ(CLSIDFromProgID(u"QmTest.ToyCounter", &clsid), S_OK) << "found through CurVer";
  EXPECT_EQ(clsid, CLSID_ToyCounter);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_ToyCounter, &progId), S_OK);
  EXPECT_EQ(std::u16string_view(progId), u"QmTest.ToyCounter.1");
  // The string belongs to the caller and comes from the task allocator.
  CoTaskMemFree(progId);

  ComPtr<IDispatch> counter;
  ASSERT_EQ(CreateInstanceByProgId("QmTest.ToyCounter", IID_PPV_ARGS(&counter)), S_OK);
  EXPECT_EQ(LoadedServerLibraryCount(), 1u);
  Variant result;
  ASSERT_EQ(CallMethod(counter.Get(), "Increment", {Variant(5)}, &result), S_OK);
  ASSERT_EQ(CallMethod(counter.Get(), "Increment", {}, &result), S_OK);
  // 6 rather than a fresh count shows that both calls reached the same object and that it kept the
  // 5 from the first.
  EXPECT_EQ(result->lVal, 6);
  ASSERT_EQ(GetProperty(counter.Get(), "Module", &result), S_OK);
  EXPECT_EQ(result.Get()->vt, VT_BSTR);
  // Compared with the canonical path because the configured one may contain links or relative
  // parts.
  EXPECT_EQ(BstrToUtf8(result->bstrVal), std::filesystem::canonical(QM_TOY_SERVER_PATH).string());
  result.Clear();

  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedServerLibraryCount(), 1u) << "a live object keeps its library loaded";
  // Gives up the only reference to the object; the same call that left the library loaded above
  // can now unload it.
  counter.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedServerLibraryCount(), 0u) << "the library is unloaded once its objects are gone";
}

// A server lock has to keep the library loaded by itself, with neither an object nor a factory
// pointer held by the client.
TEST_F(ComActivation, FactoryLockKeepsTheLibrary) {
  RegisterToyServer();
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_ToyCounter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // From here on the lock is the only thing the test still holds on the server.
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedServerLibraryCount(), 1u);
  // The lock belongs to the server rather than to one factory pointer, so a newly obtained factory
  // can release it further down.
  ASSERT_EQ(CoGetClassObject(CLSID_ToyCounter, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IUnknown> aggregated;
  // A non-null outer is what asks for aggregation. The factory's pointer merely supplies one, as
  // the request is expected to be refused.
  auto outer = reinterpret_cast<IUnknown*>(factory.Get());
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
  // Balances LockServer(TRUE); without it the final count would stay at 1.
  factory->LockServer(FALSE);
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedServerLibraryCount(), 0u);
}

TEST_F(ComActivation, RegistrationKeysAndUnregistration) {
  RegisterToyServer();
  const std::string base = "CLSID\\" + GuidToString(CLSID_ToyCounter);
  const std::string path = std::filesystem::canonical(QM_TOY_SERVER_PATH).string();
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, base, ""), "ToyCounter Class");
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, base + "\\InprocServer32", ""), path);
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, base + "\\InprocServer32", "ThreadingModel"), "Both");
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, base + "\\BaseLocation", ""), path);
  // Tested for existence alone, since an extra subkey may be registered without a default value to
  // read.
  EXPECT_TRUE(qm::registry::Key::exists(Hive::ClassesRoot, base + "\\Programmable"));
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, base + "\\VersionIndependentProgID", ""), "QmTest.ToyCounter");
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, "QmTest.ToyCounter\\CurVer", ""), "QmTest.ToyCounter.1");
  EXPECT_EQ(qm::registry::readString(Hive::ClassesRoot, "QmTest.ToyCounter.1\\CLSID", ""),
            GuidToString(CLSID_ToyCounter));

  // Unregistration through the command-line tool and the library's DllUnregisterServer.
  const std::string command = std::string(QM_REGSVR_PATH) + " -u -s " + QM_TOY_SERVER_PATH;
  // The tool runs as a child process and finds this store through the inherited environment. A
  // result of 0 from std::system means that the shell ran and the command exited with 0.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, base));
  EXPECT_TRUE(qm::registry::Key::exists(Hive::ClassesRoot, "CLSID")) << "the CLSID key itself stays";
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "QmTest.ToyCounter"));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "QmTest.ToyCounter.1"));
}

TEST_F(ComActivation, UnregisteringLeavesOtherClassesProgIds) {
  RegisterToyServer();
  // Another class has taken over the version-independent ProgID since.
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "QmTest.ToyCounter\\CLSID", "",
                                      "{11111111-2222-3333-4444-555555555555}"),
            ERROR_SUCCESS);
  // Only the CLSID is filled in, so UnregisterInprocClass has to read both ProgIDs from the class
  // key. QmTest.ToyCounter now names the other class and stays; QmTest.ToyCounter.1 still names
  // this one and goes.
  ClassRegistrationInfo info;
  info.clsid = CLSID_ToyCounter;
  ASSERT_EQ(UnregisterInprocClass(info), S_OK);
  EXPECT_TRUE(qm::registry::Key::exists(Hive::ClassesRoot, "QmTest.ToyCounter"));
  EXPECT_FALSE(qm::registry::Key::exists(Hive::ClassesRoot, "QmTest.ToyCounter.1"));
  // The class key is gone by now, so both ProgID lookups come back empty and the deletion finds
  // nothing, which counts as success.
  EXPECT_EQ(UnregisterInprocClass(info), S_OK) << "unregistering twice is no error";
}

TEST_F(ComActivation, BrokenRegistrations) {
  const std::string base = "CLSID\\" + GuidToString(CLSID_ToyCounter);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, base + "\\InprocServer32", "", "/nonexistent/libnothing.so"),
            ERROR_SUCCESS);
  ComPtr<IUnknown> obj;
  // The class is registered but its library cannot be loaded, which is a different error from an
  // unregistered class. Asking for a local server below ignores the InprocServer32 key and finds
  // no registration at all.
  EXPECT_EQ(CoCreateInstance(CLSID_ToyCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&obj)), CO_E_DLLNOTFOUND);
  EXPECT_EQ(CoCreateInstance(CLSID_ToyCounter, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&obj)), REGDB_E_CLASSNOTREG);
  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, "Bad.ProgId\\CLSID", "", "not a guid"), ERROR_SUCCESS);
  CLSID clsid;
  // The text does not parse as a GUID; the test asks for a failure without fixing the code.
  EXPECT_TRUE(FAILED(CLSIDFromProgID(u"Bad.ProgId", &clsid)));
}

// Creation by ProgID keeps what the registrations said; a change this process makes is seen at once, a
// change another process makes within a second, and a store at another place at once.
TEST_F(ComActivation, RegistrationChangesReachCreationInTime) {
  RegisterToyServer();
  const std::string server = "CLSID\\" + GuidToString(CLSID_ToyCounter) + "\\InprocServer32";
  // The object is released when the lambda returns, so only the result of the creation is left to
  // compare.
  auto create = [] {
    ComPtr<IDispatch> counter;
    return CreateInstanceByProgId("QmTest.ToyCounter", IID_PPV_ARGS(&counter));
  };
  ASSERT_EQ(create(), S_OK);

  // This process: the library's key removed, then restored.
  ASSERT_EQ(qm::registry::deleteKeyTree(Hive::ClassesRoot, server), ERROR_SUCCESS);
  // CoFreeUnusedLibraries has not run since the first creation, so this refusal comes from the
  // changed registration and not from an unloaded library.
  EXPECT_EQ(create(), REGDB_E_CLASSNOTREG);
  RegisterToyServer();
  EXPECT_EQ(create(), S_OK);

  // Another process removes it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child without running destructors or the test framework's cleanup, which would
  // otherwise act on the store the parent still uses.
  if (child == 0) _exit(qm::registry::deleteKeyTree(Hive::ClassesRoot, server) == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Each poll overwrites hr, so the check after the wait sees the last result. The limit of three
  // seconds leaves slack over the one second that is promised.
  HRESULT hr = S_OK;
  ::qm::testing::WaitFor([&] { return (hr = create()) != S_OK; }, std::chrono::seconds(3),
                         std::chrono::milliseconds(20));
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG) << "another process's change is seen within a second";

  // A store at another place, where the class is registered again.
  ::qm::testing::TempFolder other("qm_com_registry");
  // Takes effect in the running process: the registration that follows writes to the new store and
  // the creation reads from it.
  setenv("QM_REGISTRY_ROOT", other.path().c_str(), 1);
  RegisterToyServer();
  EXPECT_EQ(create(), S_OK);
  // Back to the fixture's store, where the InprocServer32 key is still missing after the child's
  // deletion. Success here would mean that an answer from the other store had been kept.
  setenv("QM_REGISTRY_ROOT", root_.c_str(), 1);
  EXPECT_EQ(create(), REGDB_E_CLASSNOTREG) << "the first store, without the class, is read again";
}

// A ProgID registered again for another class is read afresh by the next creation by that name, though
// the thread keeps what it read of the name while the store stays unchanged.
TEST_F(ComActivation, AProgIdRegisteredForAnotherClassIsSeenAtTheNextCreate) {
  RegisterToyServer();
  constexpr CLSID kOther = MakeGuid("{7815A0BE-1002-4B36-9F7B-69627E8CE9E7}");
  auto create = [] {
    ComPtr<IDispatch> counter;
    return CreateInstanceByProgId("QmTest.ToyCounter", IID_PPV_ARGS(&counter));
  };
  // Rewrites the CLSID of the unversioned name alone; the versioned name and the class key keep
  // their contents.
  auto pointAt = [](REFCLSID clsid) {
    return qm::registry::writeString(Hive::ClassesRoot, "QmTest.ToyCounter\\CLSID", "", GuidToString(clsid));
  };
  ASSERT_EQ(create(), S_OK);
  // The second creation gives the thread a chance to use what it kept from the first, so that the
  // change below has something stale to replace.
  ASSERT_EQ(create(), S_OK);

  ASSERT_EQ(pointAt(kOther), ERROR_SUCCESS);
  CLSID seen = CLSID_NULL;
  // Resolving a name to a CLSID does not require the class itself to be registered, so this
  // succeeds where creation fails.
  EXPECT_EQ(CLSIDFromProgIDUtf8("QmTest.ToyCounter", &seen), S_OK);
  EXPECT_TRUE(seen == kOther);
  EXPECT_EQ(create(), REGDB_E_CLASSNOTREG) << "the other class has no server";

  // The other class named with the toy's library, which does not serve it.
  const std::string library = std::filesystem::canonical(QM_TOY_SERVER_PATH).string();
  ASSERT_EQ(
      qm::registry::writeString(Hive::ClassesRoot, "CLSID\\" + GuidToString(kOther) + "\\InprocServer32", "", library),
      ERROR_SUCCESS);
  // The library now loads, but its entry point refuses a CLSID it does not serve. The error
  // therefore differs from the one for a class with no library.
  EXPECT_EQ(create(), CLASS_E_CLASSNOTAVAILABLE);

  ASSERT_EQ(pointAt(CLSID_ToyCounter), ERROR_SUCCESS);
  EXPECT_EQ(create(), S_OK);
}

// A thread keeps the class factory it made by name for its next creations, yet a class registered
// again with another library is made by that library (by this process at once, by another within a
// second), and the libraries still go once their objects are gone, whichever thread kept a factory.
TEST_F(ComActivation, KeptFactoriesFollowTheRegistrationAndLetLibrariesGo) {
  RegisterToyServer();
  ::qm::testing::TempFolder copies("qm_com_servers");
  const std::string original = std::filesystem::canonical(QM_TOY_SERVER_PATH).string();
  const std::string first = copies.path() + "/first_copy.so";
  const std::string second = copies.path() + "/second_copy.so";
  // Copies under other paths load as libraries of their own, and the Module property then tells
  // which one made an object.
  std::filesystem::copy_file(QM_TOY_SERVER_PATH, first);
  std::filesystem::copy_file(QM_TOY_SERVER_PATH, second);
  const std::string server = "CLSID\\" + GuidToString(CLSID_ToyCounter) + "\\InprocServer32";
  // The library the object made by name comes from.
  auto madeBy = [] {
    ComPtr<IDispatch> counter;
    // Failures come back as texts that cannot equal a library path, so a failed comparison shows
    // which step went wrong.
    if (CreateInstanceByProgId("QmTest.ToyCounter", IID_PPV_ARGS(&counter)) != S_OK) return std::string("not made");
    Variant module;
    if (GetProperty(counter.Get(), "Module", &module) != S_OK || module.Type() != VT_BSTR) return std::string("?");
    return BstrToUtf8(module->bstrVal);
  };
  EXPECT_EQ(madeBy(), original);
  EXPECT_EQ(madeBy(), original) << "made again through the kept factory";

  ASSERT_EQ(qm::registry::writeString(Hive::ClassesRoot, server, "", first), ERROR_SUCCESS);
  EXPECT_EQ(madeBy(), first) << "registered again by this process";
  // Repeated so that the factory kept after the change is exercised too, not just the first
  // creation after it.
  EXPECT_EQ(madeBy(), first);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(qm::registry::writeString(Hive::ClassesRoot, server, "", second) == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Made by class, which reads the registration afresh once a second, then by name.
  auto madeByClass = [] {
    ComPtr<IDispatch> counter;
    Variant module;
    if (CoCreateInstance(CLSID_ToyCounter, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&counter)) != S_OK ||
        GetProperty(counter.Get(), "Module", &module) != S_OK || module.Type() != VT_BSTR)
      return std::string("not made");
    return BstrToUtf8(module->bstrVal);
  };
  // Holds the result of the last poll. The wait ends as soon as the answer is no longer the first
  // copy, and the check that follows tells the second copy from a failure.
  std::string made;
  ::qm::testing::WaitFor([&] { return (made = madeByClass()) != first; }, std::chrono::seconds(3),
                         std::chrono::milliseconds(20));
  EXPECT_EQ(made, second) << "registered again by another process";
  EXPECT_EQ(madeBy(), second) << "by name too";

  // Another thread, still running, has made one too: its kept factory does not hold its library.
  std::mutex mutex;
  std::condition_variable changed;
  bool madeThere = false;
  bool done = false;
  // The thread makes an object, reports, and then waits until done is set. It has to stay alive
  // during the unload check, because thread exit could itself drop the factory it kept.
  std::thread other([&] {
    const std::string there = madeBy();
    std::unique_lock lock(mutex);
    madeThere = there == second;
    changed.notify_all();
    // Waiting releases the mutex, which lets the main thread see madeThere. The predicate covers
    // spurious wakeups and a done set early.
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so a notification sent before this point is not
    // lost. If the thread got its object from another library, madeThere stays false and the wait
    // times out.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return madeThere; }));
  }
  EXPECT_GE(LoadedServerLibraryCount(), 1u);
  CoFreeUnusedLibraries();
  // Both threads have released their objects by now, and the factories they kept must not count as
  // use.
  EXPECT_EQ(LoadedServerLibraryCount(), 0u) << "no library stays for a factory a thread kept";
  EXPECT_EQ(madeBy(), second) << "made again after the libraries went";
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so that the other thread cannot miss the change between testing done and
    // going to sleep.
    done = true;
  }
  changed.notify_all();
  other.join();

  ASSERT_EQ(qm::registry::deleteKeyTree(Hive::ClassesRoot, server), ERROR_SUCCESS);
  // The last creation by name succeeded, so a factory may still be kept here; removing the key
  // must stop its use.
  EXPECT_EQ(madeBy(), "not made") << "the class's library key removed";
}

// A class registered in the process, without any library.
class Local final : public ComObject<Local, DispatchImpl<Local>> {
 public:
  static const DispatchTable<Local>& DispatchMembers() {
    // Static, so the members live as long as the table built from them, and both are set up once,
    // on the first call.
    static const DispMember<Local> members[] = {
        {"Hello", 1, DISPATCH_METHOD, {}, [](Local&, DispCall& call) { return call.SetResult(Variant(u"hi")); }},
    };
    static const DispatchTable<Local> table(members);
    return table;
  }
};

constexpr CLSID CLSID_Local = MakeGuid("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");

TEST(ComProcessClasses, RegisterCreateRevoke) {
  ComPtr<IClassFactory> factory;
  // The factory calls this function for each object. Passing ProcessModule() here and in
  // CreateComObjectFor ties both the factory and its objects to the lock count checked below.
  ASSERT_EQ(CreateClassFactory(
                ProcessModule(),
                [](IUnknown* outer, REFIID riid, void** ppv) {
                  return CreateComObjectFor<Local>(ProcessModule(), outer, riid, ppv);
                },
                &factory),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  DWORD second = 0;
  // A CLSID can be registered once at a time in the process, even when the same factory is offered
  // again.
  EXPECT_EQ(CoRegisterClassObject(CLSID_Local, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &second),
            CO_E_OBJISREG);
  ComPtr<IDispatch> obj;
  // No registry key names this class, so the creation must be served from the factory registered
  // above.
  ASSERT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&obj)), S_OK);
  Variant result;
  ASSERT_EQ(CallMethod(obj.Get(), "Hello", {}, &result), S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"hi");
  EXPECT_GT(ProcessModule().LockCount(), 0) << "objects and factories lock the module";
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  // The cookie is spent after the first revocation. The object made earlier is unaffected and is
  // released separately below.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  obj.Reset();
  factory.Reset();
  // Revocation gave up the registration's hold on the factory; with the object and the local
  // factory pointer gone as well, nothing locks the module any more.
  EXPECT_EQ(ProcessModule().CanUnloadNow(), S_OK);
}

TEST(ComProcessClasses, ApartmentBookkeeping) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // S_FALSE reports that the thread was already initialized in this mode. It is still a success
  // and needs its own CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // Plain CoInitialize asks for a single-threaded apartment, which conflicts with the mode already
  // set. The failed call adds nothing to balance, hence two CoUninitialize calls for three
  // attempts.
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  // The mode can change now that the earlier initializations are balanced; S_OK rather than
  // S_FALSE confirms that the count had returned to zero.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();

  ComPtr<IUnknown> inner;
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &inner), S_OK);
  ComPtr<IUnknown> marshal;
  // The marshaler object can be created and aggregated by callers, but it does not offer IMarshal.
  EXPECT_EQ(inner->QueryInterface(IID_IMarshal, &marshal), E_NOINTERFACE);
}

}  // namespace
}  // namespace qm::com
