// Every fixed text of the reports web service: messages, page texts, header texts, the event
// source name and the known-good test hits. Texts are the service's own and are kept letter for
// letter (including their misspellings), since administrators search logs for them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qm::reports::text {

// Identity.
inline constexpr std::string_view kServiceName = "Vantora Reports Web Service";  // string resource 1
inline constexpr std::string_view kDescription = "Quelmar Vantora Reports Web Service";
inline constexpr unsigned kFileVersion[4] = {6, 0, 0, 1};
#if INTPTR_MAX == INT64_MAX
// Starts with a space, so it can follow another text directly. The pointer width of the build
// picks between this text and the 32-bit one.
inline constexpr std::string_view kBuildSuffix = " (x64)";
#else
inline constexpr std::string_view kBuildSuffix = " (x86)";
#endif

// Response headers (length sent is the text with its terminator).
inline constexpr std::string_view kImageHeader =
    "Content-type: image/gif\r\nExpires: Sat, 6 May 1995 12:00:00 GMT\r\n"
    "Cache-Control: no-store,no-cache,must-revalidate,post-check=0,pre-check=0\r\nPragma: no-cache\r\n\r\n";
// Differs from the image header in the content type alone. The past Expires date and the
// Cache-Control list keep browsers and proxies from answering out of a cache. The empty line at
// the end closes the header block; without it the page text would be read as more headers.
inline constexpr std::string_view kPageHeader =
    "Content-type: text/html\r\nExpires: Sat, 6 May 1995 12:00:00 GMT\r\n"
    "Cache-Control: no-store,no-cache,must-revalidate,post-check=0,pre-check=0\r\nPragma: no-cache\r\n\r\n";

// Start and stop.
inline constexpr std::string_view kStarted = "Vantora Reports Web Service started";
inline constexpr std::string_view kStartFailed = "Unable to initialize Vantora Reports Web Service";
inline constexpr std::string_view kShuttingDown = "Vantora Reports Web Service shutting down by request";
inline constexpr std::string_view kDllInitFailed = "[QuelmarVRWS.Dll] Initialization failed";
inline constexpr std::string_view kGetExtensionVersionFailed = "GetExtensionVersion failed";
inline constexpr std::string_view kHttpExtensionProcFailed = "HttpExtensionProc failed";
inline constexpr std::string_view kTerminateExtensionFailed = "TerminateExtension failed";

// Request dispatch.
inline constexpr std::string_view kNoCompletionCallback = "[ISAPIContext] Unable to install I/O completion callback.";
inline constexpr std::string_view kCannotSendHeader = "[ISAPIContext] Unable to process request: Cannot send header";
inline constexpr std::string_view kWriteClientFailed = "[ISAPIContext.ProcessRequest] WriteClient failed";
inline constexpr std::string_view kIoErrorInIis = "[ISAPIContext] Unable to complete I/O: Error detected in IIS";
inline constexpr std::string_view kCannotEndSession = "[ISAPIContext] Unable to complete I/O: Cannot end session";

// Work items, pool and apartment.
inline constexpr std::string_view kQueryEmpty = "[WorkItem] The query string is empty";
// Also the summary text of its kind in OutsideLineAllowed: when such lines were held back, this
// wording follows the count, so a change here alters both lines.
inline constexpr std::string_view kQueryTooLong = "[WorkItem] The query string is too long";
inline constexpr std::string_view kItemNotValid = "[WorkItem] Unable to get the buffer: The work item is not valid";
// Stands in the rate limiter's summary line as well, after the number of lines held back.
inline constexpr std::string_view kNoWorkToDo = "Request has no query string. Discarding - no work to do.";
inline constexpr std::string_view kPoolNotValidCreate = "[ThreadPool] Cannot create thread pool: Thread pool not valid";
inline constexpr std::string_view kPoolOutOfMemory = "[ThreadPool] Cannot create thread pool: Out of memory";
inline constexpr std::string_view kPoolNotValidQueue = "[ThreadPool] Unable to queue item: Thread pool not valid";
inline constexpr std::string_view kPoolNoThread = "[ThreadPool] Unable to queue item: Cannot get next thread";
// The spelling "destry" is part of the text that log searches match, so it stays.
inline constexpr std::string_view kPoolNotValidDestroy =
    "[ThreadPool] Cannot destry thread pool: Thread pool not valid";
// One of the six texts in the kind table of OutsideLineAllowed, where it names the held-back lines
// of its kind.
inline constexpr std::string_view kApartmentNotRunning =
    "[STApartment] Unable to save browser data: Apartment not running";
inline constexpr std::string_view kStartThreadFailed = "[STApartment.Start] Unable to create thread";
inline constexpr std::string_view kThreadNotStarted = "[STApartment.Start] Unable to start thread";
inline constexpr std::string_view kApartmentStopped = "[STApartment] Apartment not running";
inline constexpr std::string_view kNoConnection = "[Apartment] Unable to establish database connection";
// Same wording as the next text, with the tag in front. A search for the untagged wording finds
// both.
inline constexpr std::string_view kConnectionRestoredTagged = "[Apartment] Database connection restored";
inline constexpr std::string_view kConnectionRestored = "Database connection restored";
inline constexpr std::string_view kSqlExecuteFailed = "[STApartment] Unable to save browser data: SQL execute failed";
// The known-good row refused while hits wait in the journal: collection goes on, and the hits are
// stored once the database takes rows again.
inline constexpr std::string_view kKnownGoodFailedWaiting =
    "[STApartment] Known good SQL failed: the hits wait in the journal until the database takes rows again";
inline constexpr std::string_view kConnectionLost =
    "[STApartment] Unable to save browser data: Database connection lost";
inline constexpr std::string_view kSaveFailed = "[STApartment] Unable to save browser data";
inline constexpr std::string_view kStatusBusy = "Another database test is running: try again in a moment.";
inline constexpr std::string_view kUpgradeFailed = "[STApartment] Unable to upgrade the database schema: retrying";
// Head of a sentence in pieces: a count goes between this and the middle, and the folder comes
// last. With 12 hits it reads "[STApartment] 12 hits not yet stored were kept for the next start
// in " and then the folder. The spaces at the ends of the pieces separate the inserted values.
inline constexpr std::string_view kSpooledHead = "[STApartment] ";
inline constexpr std::string_view kSpooledMiddle = " hits not yet stored were kept for the next start in ";
// Ends with a space because the path that could not be written follows it.
inline constexpr std::string_view kSpoolFailed = "[STApartment] Unable to keep hits for the next start: cannot write ";
// The count stands between head and tail: with 12 hits, "[STApartment] 12 hits kept by the
// previous run were stored".
inline constexpr std::string_view kSpoolStoredHead = "[STApartment] ";
inline constexpr std::string_view kSpoolStoredTail = " hits kept by the previous run were stored";
// The journal's folder goes between head and tail. The tail starts with its own semicolon, so
// nothing else is needed after the folder.
inline constexpr std::string_view kJournalFailedHead = "[STApartment] Unable to write hits to the journal in ";
inline constexpr std::string_view kJournalFailedTail = "; hits are discarded until it can be written again";
// Has no tail: the number of discarded hits ends the line.
inline constexpr std::string_view kJournalResumedHead =
    "[STApartment] The journal can be written again; hits discarded meanwhile: ";
// First of five pieces that form one line: this head, the folder, the middle, the other database,
// the setting part, the name of the setting, and the tail.
inline constexpr std::string_view kJournalForeignHead = "[HitJournal] The journal folder ";
inline constexpr std::string_view kJournalForeignMiddle = " holds hits not yet stored for another database: ";
// Opens a parenthesis that kJournalForeignTail closes, so the two have to be used together.
inline constexpr std::string_view kJournalForeignSetting = "; they are stored when the options name it again (";
// Takes the place of the setting's name inside the parentheses when that name is not known.
inline constexpr std::string_view kJournalForeignNoSetting = "the setting that named it is not known";
inline constexpr std::string_view kJournalForeignTail = ")";
// The path of the file goes between head and tail; the tail begins with a space for that reason.
inline constexpr std::string_view kDatabaseFileReplacedHead = "[STApartment] The database file ";
inline constexpr std::string_view kDatabaseFileReplacedTail =
    " was removed or replaced while open; the hits are stored in the file the options name from now on";
// Head and tail enclose the folder's path.
inline constexpr std::string_view kJournalRemadeHead = "[HitJournal] The journal folder ";
inline constexpr std::string_view kJournalRemadeTail =
    " was removed and is made again; hits are kept there from now on";
// The path of the unreadable file follows the colon and ends the line.
inline constexpr std::string_view kJournalFileLostHead = "[HitJournal] Hits lost: the journal file cannot be read: ";
// Two values are inserted: the file's path after this head and the offset after the middle. For
// offset 4096 the line ends with "passed over: 4096".
inline constexpr std::string_view kJournalDamagedHead = "[HitJournal] The journal file ";
inline constexpr std::string_view kJournalDamagedMiddle = " is damaged; the hits after this offset are passed over: ";
// Options of the journal (optional): its folder, and how often it is forced to the disk.
inline constexpr std::string_view kSpoolPathValue = "vrwsSpoolPath";
inline constexpr std::string_view kSpoolSyncValue = "vrwsSpoolSyncMs";

// Database command.
inline constexpr std::string_view kInvalidDBCommand = "Invalid DBCommand";
inline constexpr std::string_view kInvalidDBCommandObject = "Invalid DBCommand object";
inline constexpr std::string_view kInvalidWorkItem = "Invalid WorkItem";
// Used by OutsideLineAllowed too, as the name of its kind in the summary of held-back lines.
inline constexpr std::string_view kUnableToCreateSql = "[DBCommand] Unable to create SQL";
inline constexpr std::string_view kQueryStringEmpty = "Query string is empty";
inline constexpr std::string_view kNoFields = "Query string has no fields, nothing to do";
// Ends with an opening quote, so the field name and a closing quote have to be added. The other
// field and value texts below that end in a quote work the same way.
inline constexpr std::string_view kFieldNotAlnum = "Field name is not alpha numeric: '";
inline constexpr std::string_view kFieldTooLong = "Field name is too long: '";
inline constexpr std::string_view kBlankFieldName = "Blank field name in query string";
// Has no colon or space at its end, because the rate limiter's summary ends with it as it stands;
// a list of fields needs its own separator.
inline constexpr std::string_view kDroppedKeysHead = "[DBCommand] Fields dropped from hit";
inline constexpr std::string_view kUnknownField = "Field name is not a column of the view: '";
inline constexpr std::string_view kRepeatedField = "Field name is repeated: '";
// The quoted part comes after the reason, so the text still tells what happened when a long value
// is cut off.
inline constexpr std::string_view kValueNotStored = "Value does not fit its column, stored as NULL: '";
inline constexpr std::string_view kDisconnectFailed = "[CDBCommand.Disconnect] Unable to close database connection";
// A char array and not a string_view, because it serves as a printf format and needs a terminated
// string. One string argument has to go with it.
inline constexpr char kUnableToOpenKey[] = "Unable to open registry key '%s'";
// Missing() in odbc_settings.cpp passes this to ThrowWin32Error with the name of the value. For
// vrwsServer it gives "Unable to read 'vrwsServer' registry value", and the text of the last error
// is added after it.
inline constexpr char kUnableToReadValue[] = "Unable to read '%s' registry value";
inline constexpr std::string_view kInvalidProviderType = "Invalid 'ProviderType' registry value.";
// Raised by PasswordFromFile when the options name no password file or an empty path. A file that
// is named but cannot be opened or used gives one of the password file texts further down.
inline constexpr std::string_view kPasswordMissing = "'Password' registry value missing";
// Server databases (provider types 0 and 2).
inline constexpr std::string_view kIntegratedSecurityRefused =
    "Integrated security (a Windows login) is not available: it needs a Windows domain. Use a SQL login: "
    "vrwsIntegratedSecurity 0, vrwsUsername, and vrwsPasswordFile naming the file that holds the password";
// ReadServerSettings raises this for provider type 2 as soon as the connection string has a pair
// named PWD or Password, in upper or lower case. The value itself is not put into the text, so the
// password does not reach the log by this way.
inline constexpr std::string_view kPasswordInConnectString =
    "The 'ConnectString' registry value holds a password; passwords are not kept in the registry: name a "
    "password file with vrwsPasswordFile and leave PWD out of the connection string";
// The %s is replaced by text search in Formatted, not by printf, so a percent sign in the path
// does no harm. ReadPasswordFile raises it when open fails, which includes a path whose last part
// is a symbolic link, because of O_NOFOLLOW.
inline constexpr std::string_view kPasswordFileUnreadable = "Unable to read the password file '%s'";
// Raised once the file was opened but is not a regular file, belongs to another user, gives group
// or others any permission bit, or fails while being read. Mode 0400 passes as well as 0600; mode
// 0640 is refused, since 0640 & 077 is 040.
inline constexpr std::string_view kPasswordFileUnsafe =
    "The password file '%s' must be a file of the service's user that no one else can read or write (mode 0600)";
inline constexpr std::string_view kNoAdoErrInfo = "No ADO err info available.";
// Begins no new line, unlike the two texts below, which start with a line break and two spaces so
// that the query and the SQL stand indented under the message they explain.
inline constexpr std::string_view kHttpQueryLine = "\r\n  [HTTP Query] ";
inline constexpr std::string_view kSqlLine = "\r\n  [SQL] ";

// Buffers.
inline constexpr std::string_view kBufferFull = "[Buffer] The buffer is full";
inline constexpr std::string_view kBufferAppendFull = "[Buffer.Append] The buffer is full";
inline constexpr std::string_view kBufferNumberFull = "[Buffer] Unable to add value: The buffer if full";
inline constexpr std::string_view kBufferWidth = "[Buffer] value is larger than width provided.";
inline constexpr std::string_view kBufferNoRoomForResource =
    "[Buffer] Unable to load resource string: Not enough space";
inline constexpr std::string_view kBufferNoResource = "[Buffer] Unable to load resource string";

// Registry reader.
inline constexpr std::string_view kValueTooLargeHead = "[RegistryKey] Value '";
inline constexpr std::string_view kValueTooLargeTail = "' is too large to read";
inline constexpr std::string_view kValueNotStringTail = "' is not the right type, it should be a string.";
// ReadDWORD uses this for a value of another type and also for one whose size is not that of a
// DWORD.
inline constexpr std::string_view kValueNotDwordTail = "' is not the right type, it should be a DWORD.";

// Log file and event log.
inline constexpr std::string_view kLogHeader1 = "Time      PID   TID   Message\r\n";
inline constexpr std::string_view kLogHeader2 = "--------  ----  ----  -------\r\n";
inline constexpr std::string_view kLogKeyNotOpened = "Unable to open registry key";
inline constexpr std::string_view kLogFolderNotRead = "Unable to read 'logfile' registry value.";
// The %s takes the path of the day's file, for example /var/log/x/vnr0307.log, and the system's
// text for the error follows after a colon.
inline constexpr std::string_view kLogOpenConfigured = "Unable to open log file in configured folder %s";
// FolderReport puts the folder after this and, when no folder is configured, adds the text below:
// "Log folder: /opt/x/logs (the default)".
inline constexpr std::string_view kLogFolderInUse = "Log folder: ";
inline constexpr std::string_view kLogFolderDefault = " (the default)";
// Four pieces of one sentence built by FolderReport: this, the configured folder, the reason, and
// the folder used instead. A missing /a gives "The configured log folder /a cannot be used: No
// such file or directory. The logs go to /b/logs."
inline constexpr std::string_view kLogFolderUnusable = "The configured log folder ";
inline constexpr std::string_view kLogFolderUnusableWhy = " cannot be used: ";
inline constexpr std::string_view kLogFolderFallback = ". The logs go to ";
inline constexpr std::string_view kLogOpenDefault = "Unable to open log file in default folder %s";
inline constexpr std::string_view kLogNoEnd = "[LogFile] Unable to find end of file";
// A failure of the log file cannot be told in the log file, so this goes to the event log.
inline constexpr std::string_view kLogWriteFailed = "[LogFile] Unable to write to log file";
inline constexpr std::string_view kLogCloseFailed = "Unable to close log file";
// The event log's own failures go the other way, into the log file: this text for an information
// event, the next one for an error event.
inline constexpr std::string_view kEventInfoFailed = "Unable to write a message to the event viewer log";
inline constexpr std::string_view kEventErrorFailed = "Unable to write message to the event viewer log.";
inline constexpr std::string_view kEventCloseFailed = "Unable to close event log";
// WithSystemText puts this and the decimal code where the system's text would be when
// SystemErrorText has none for the code.
inline constexpr std::string_view kWin32ErrorNumber = "[Win32] Error number: ";
// A printf format with one unsigned argument. It ends in "of " because the text of the kind
// follows: "[Log] Lines held back in the last minute: 7 of [WorkItem] The query string is empty".
inline constexpr char kRepeated[] = "[Log] Lines held back in the last minute: %u of ";

// Status pages.
inline constexpr std::string_view kInfoPageHead = "<HTML><HEAD><TITLE>Vantora Reports Information</TITLE></HEAD><BODY>";
inline constexpr std::string_view kInfoPageIntro = "<p>Statistics since VRWS was started...</p>";
// Each entry is a complete paragraph, so the headings can be placed independently of each other.
inline constexpr std::string_view kInfoPageHeadings[3] = {"<p><b>For vnstats:</b></p>", "<p><b>For plt:</b></p>",
                                                          "<p><b>For Errors table:</b></p>"};
// Closes the BODY and HTML elements that kInfoPageHead opens; a page that uses the head has to end
// with this.
inline constexpr std::string_view kPageEnd = "</BODY></HTML>";
inline constexpr std::string_view kDebugNoCallback =
    "[ISAPIContext] Unable to complete 'debug' request: Cannot install I/O completion callback.";
inline constexpr std::string_view kDebugNoHeader =
    "[ISAPIContext] Unable to complete 'debug' request: Cannot send HTTP header";
inline constexpr std::string_view kDebugNoText =
    "[ISAPIContext] Unable to complete debug request: Cannot send HTML text";
inline constexpr std::string_view kStatusNoHeader =
    "[ISAPIContext] Unable to complete 'Status' request: Cannot send HTTP header";
inline constexpr std::string_view kStatusNoText =
    "[ISAPIContext] Unable to complete 'Status' request: Cannot write HTML text";

// Known-good test hits, one per hit type, and the conditions that delete their rows again.
inline constexpr std::string_view kKnownGoodQuery[3] = {
    "brow=Test Record XYZ&Beta=2&ax=3&craw=4&vm=5&vml=6&v=7.0&vf=8&fram=9&tab=10&cook=11&bgs=12&vbs=13&js=14&"
    "ja=15&AOL=16&w16=17&CDF=18&plat=19&Lang=20&SSL=21&auth=22&ss=23&prox=24&os=25&MSN=26&Gold=27&vndh=28&"
    "fupl=29&mou=30&PNG=31&fcl=32&fs=33&tbgc=34&jsv=35.0&ip=36&ssla=37&sslk=38&tbgi=39&gz=40&em=41&vmn=42.0&"
    "vnce=43&vnjs=44&vnsw=45&vniw=46&vnsh=47&vnih=48&vnje=49&vnfv=50&vndv=51&vnsp=52&xml=53&aolv=54.0&vnmp=55&"
    "vnrl=56&vnab=57&vnqt=58&vnct=59&vncd=60&vnfx=61&vndx=62&vnmx=63&WAP=64&wapd=65&wapz=66&HDML=67&wapg=68&"
    "waps=69&PDA=70&cha=71&cwa=72&vnax=73&vnvb=74&vnip=75&vnsv=76&vncr=77&vncx=78&vnvp=79&vnaw=80&vnmg=81&"
    "vnjm=82&vnxm=83&vntx=84&vnvr=85&vnjr=86&vntz=87&vnbd=88&vnfs=89&vnls=90&vnlu=91&vnud=92&vnu2=93&vnu3=94&"
    "vnmi=95&vndt=96&vnmj=97&vnjv=98&vnjp=99&vnnm=100&vnqx=101&vnrx=102&vndm=103&vnav=104&vnrf=105&vnu4=106&"
    "vnu5=107&vnse=108&vnfw=109&vnop=110&vnim=111&vnsl=112&vnpc=113&vnif=114&vnci=115&vncv=116&vnps=117&"
    "vngk=118&vngb=119&vncy=US&vniv=1.0&vnpb=1&vnfi=test&vnbb=1&vnhs=1&vnon=osname&vnov=1.0&vnoa=osarch&"
    "vnwb=brow&vnwv=1.0&vnwf=1.0a&vnxh=1&vnsx=1&vnsy=1&vnlx=1&vnly=1&u=userid123&s=sessionid456&vnfm=1.0a&"
    "vnsi=1&vnsg=12&udi1=1&udi2=2&udi3=3&vnlt=123&vncf=1&vnmd=1&vndn=abc&vnus=123&vnul=123&vnfb=1&vnob=1&"
    "vnbi=1&vnwk=1&vnwe=1&vndy=1",
    "latency=123&intra=345&hittype=plt-test-insert&p=test&debugstr=test&u=user&s=session&uds1=str1&uds2=str2&"
    "uds3=str3&uds4=str4&uds5=str5&udi1=1&udi2=2&udi3=3&udd1=1.1&udd2=2.2&udd3=3.3&pltver=1&event=test",
    "es=test&ef=vntestfilename.js&el=1234&et=test-record&p=test.htm&u=testuser&s=sess1234&&ua=testagent&"
    "uds1=str1&uds2=str2&uds3=str3&uds4=str4&uds5=str5&udi1=1&udi2=2&udi3=3&udd1=1.1&udd2=2.2&udd3=3.3&ev=1",
};
// Key and value of the view column that marks each test row (the delete runs with a bound value).
inline constexpr std::string_view kKnownGoodKey[3] = {"brow", "hittype", "et"};
// Index i of key, value and query belong together: the pair has to occur in kKnownGoodQuery[i]
// exactly as written here, as with "brow=Test Record XYZ", "hittype=plt-test-insert" and
// "et=test-record". If one side changes alone, the delete no longer matches the inserted row and
// test rows stay among the real hits.
inline constexpr std::string_view kKnownGoodValue[3] = {"Test Record XYZ", "plt-test-insert", "test-record"};

}  // namespace qm::reports::text
