// The worker thread, its connection loop and batched inserts, and the pool in front of it.
#include "reports-service/apartment.h"

#include <algorithm>
#include <span>

#include "reports-service/messages.h"
#include "reports-service/reporting.h"

namespace Quelmar {

namespace {

// The queue-full line goes out at most once a minute, whatever the rate of refused hits.
bool QueueFullReportDue() {
    static std::atomic<std::int64_t> last{std::numeric_limits<std::int64_t>::min() / 2};
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    std::int64_t prev = last.load();
    return now - prev >= 60 && last.compare_exchange_strong(prev, now);
}

}  // namespace

STApartment::STApartment(QueueLimits limits, Backoff backoff) : backoff_(backoff), queue_(limits) {}

STApartment::~STApartment() { Stop(); }

bool STApartment::Start() {
    if (tag_ != kApartmentTag) {
        LogHitError("[STApartment] Unable to start: Apartment is not valid", kNoHitType);
        return false;
    }
    try {
        thread_ = std::thread(&STApartment::ThreadProc, this);
    } catch (const std::system_error& e) {
        LogWin32Error(Win32FromErrno(e.code().value()), Text::kStartThreadFailed);
        return false;
    }
    std::unique_lock guard(startLock_);
    if (!startSignal_.wait_for(guard, std::chrono::seconds(120), [&] { return started_; })) {
        LogHitError(Text::kThreadNotStarted, kNoHitType);
        return false;
    }
    return true;
}

bool STApartment::PostItem(std::unique_ptr<WorkItem>& item) {
    HitType type = item && item->Valid() ? item->Type() : kNoHitType;
    if (tag_ != kApartmentTag) {
        LogHitError("[STApartment] Unable to save browser data: Apartment is not valid", type);
        return false;
    }
    if (!running_.load()) {
        LogOutsideError(OutsideLine::QueueFull, Text::kApartmentNotRunning, type);
        return false;
    }
    if (!item || !item->Valid()) {
        LogHitError("[STApartment] Unable to save browser data: Item is not valid", type);
        return false;
    }
    switch (queue_.Push(item)) {
    case HitQueue::PushResult::Queued: HitCounters::Add(Counters().post, type); return true;
    case HitQueue::PushResult::Stopped: LogOutsideError(OutsideLine::QueueFull, Text::kApartmentNotRunning, type); return false;
    case HitQueue::PushResult::Full:
        if (QueueFullReportDue()) {
            LogHitError(std::string(Text::kRetryLimitHead) + std::to_string(queue_.Size()) +
                            std::string(Text::kRetryLimitTail),
                        type);
        } else {
            HitCounters::Add(Counters().errors, type);
        }
        return false;
    }
    return false;
}

void STApartment::Stop() {
    queue_.RequestStop();
    if (thread_.joinable()) thread_.join();
}

namespace {

void SplitInto(SplitBatch& batch, std::shared_ptr<const qm::reports::schema::Dialect> dialect) {
    batch.dialect = std::move(dialect);
    if (batch.fields.size() < batch.items.size()) batch.fields.resize(batch.items.size());
    batch.built.assign(batch.items.size(), 0);
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
        batch.built[i] = CDBCommand::BuildHit(*batch.items[i], batch.fields[i], *batch.dialect);
    }
}

// Adds the items to their types' counters, one atomic step per type rather than per item.
template <typename Include>
void CountByType(HitCounters::Counter (&counter)[kHitTypeCount], const std::vector<std::unique_ptr<WorkItem>>& items,
                 Include include) {
    std::uint32_t byType[kHitTypeCount] = {};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (include(i)) ++byType[TypeIndex(items[i]->Type())];
    }
    for (int t = 0; t < kHitTypeCount; ++t) {
        if (byType[t]) counter[t].fetch_add(byType[t], std::memory_order_relaxed);
    }
}

void CountDiscards(const std::vector<std::unique_ptr<WorkItem>>& items) {
    CountByType(Counters().discards, items, [](std::size_t) { return true; });
}

}  // namespace

void STApartment::SplitterProc() {
    std::unique_ptr<SplitBatch> batch;
    try {
        for (;;) {
            std::shared_ptr<const qm::reports::schema::Dialect> dialect;
            {
                // Hits stay in the bounded queue until the worker has taken the previous batch.
                std::unique_lock guard(handoffLock_);
                handoffChanged_.wait(guard, [&] { return !ready_; });
                if (!batch && !spares_.empty()) {
                    batch = std::move(spares_.back());
                    spares_.pop_back();
                }
                dialect = dialect_;
            }
            if (!batch) batch = std::make_unique<SplitBatch>();
            batch->items.clear();  // the hits the worker is done with are freed here, not on its thread
            if (!queue_.PopBatch(batch->items, kBatchSize, kBatchBytes)) break;
            CountByType(Counters().processed, batch->items, [](std::size_t) { return true; });
            if (!stopping_.load()) {
                SplitInto(*batch, std::move(dialect));
            } else {
                batch->built.assign(batch->items.size(), 0);  // the worker discards them
            }
            {
                std::lock_guard guard(handoffLock_);
                ready_ = std::move(batch);
            }
            handoffChanged_.notify_all();
        }
    } catch (const std::exception& e) {
        LogException(e, Text::kApartmentStopped, kNoHitType);
        if (batch) CountDiscards(batch->items);
    }
    {
        std::lock_guard guard(handoffLock_);
        splitterDone_ = true;
    }
    handoffChanged_.notify_all();
}

void STApartment::StopSplitter() {
    if (!splitter_.joinable()) return;
    queue_.RequestStop();
    for (;;) {
        std::unique_ptr<SplitBatch> batch;
        {
            std::unique_lock guard(handoffLock_);
            handoffChanged_.wait(guard, [&] { return ready_ || splitterDone_; });
            if (!ready_) break;
            batch = std::move(ready_);
        }
        handoffChanged_.notify_all();
        CountDiscards(batch->items);
    }
    splitter_.join();
}

void STApartment::ThreadProc() {
    try {
        RunMessageLoop();
    } catch (const std::exception& e) {
        LogException(e, Text::kApartmentStopped, kNoHitType);
    } catch (...) {
        LogHitError(Text::kApartmentStopped, kNoHitType);
    }
    running_.store(false);
    connected_.store(false);
    // Hits left behind after an unexpected end are counted, not lost silently.
    StopSplitter();
    std::vector<std::unique_ptr<WorkItem>> rest;
    queue_.RequestStop();
    while (queue_.PopBatch(rest, kBatchSize)) {
        for (auto& item : rest) {
            HitCounters::Add(Counters().processed, item->Type());
            HitCounters::Add(Counters().discards, item->Type());
        }
        rest.clear();
    }
    {
        std::lock_guard guard(startLock_);
        started_ = true;
    }
    startSignal_.notify_all();
}

void STApartment::ReportOnce(std::string& last, const std::string& text) {
    if (text == last) return;
    last = text;
    LogHitError(text, kNoHitType);
    EventLog::Instance().ReportError(text, kCategoryRequest);
}

bool STApartment::ConnectWithBackoff(bool firstConnection) {
    std::chrono::milliseconds pause = backoff_.first;
    std::string lastReport;
    bool failedOnce = false;
    bool schemaChecked = !firstConnection;
    for (;;) {
        bool ok = false;
        try {
            bool connected = command_.TryConnect();
            if (connected && !schemaChecked) {
                // Once per start of the worker, before the first hit: bring an older database up to date.
                schemaChecked = true;
                command_.UpgradeSchema();
            }
            if (!connected) {
                std::string text = command_.SavedErrorText(firstConnection ? Text::kNoConnection : Text::kConnectionLost);
                ReportOnce(lastReport, text);
            } else if (!command_.EnsureSchema()) {
                ReportOnce(lastReport, command_.SavedErrorText(Text::kNoConnection));
            } else if (!firstConnection && !command_.InsertTestRecord(kStatisticsHit)) {
                ReportOnce(lastReport, command_.SavedErrorText(Text::kKnownGoodFailed));
            } else {
                ok = true;
            }
        } catch (const std::exception& e) {
            ReportOnce(lastReport, std::string(firstConnection ? Text::kNoConnection : Text::kConnectionLost) + ": " +
                                       e.what());
        }
        if (ok) {
            connected_.store(true);
            if (failedOnce) {
                LogHitError(firstConnection ? Text::kConnectionRestoredTagged : Text::kConnectionRestored, kNoHitType);
                EventLog::Instance().ReportInformation(Text::kConnectionRestored, kCategoryProcess);
            }
            return true;
        }
        failedOnce = true;
        connected_.store(false);
        command_.Disconnect();
        if (queue_.WaitForStop(pause)) {
            stopping_.store(true);
            return false;
        }
        pause = std::min(pause * 2, backoff_.last);
    }
}

void STApartment::RunMessageLoop() {
    if (tag_ != kApartmentTag) throw std::runtime_error("Apartment is not valid");
    running_.store(true);
    {
        std::lock_guard guard(startLock_);
        started_ = true;
    }
    startSignal_.notify_all();

    ConnectWithBackoff(true);
    {
        std::lock_guard guard(handoffLock_);
        dialect_ = command_.SharedDialect();
    }
    splitter_ = std::thread(&STApartment::SplitterProc, this);
    for (;;) {
        std::unique_ptr<SplitBatch> batch;
        {
            std::unique_lock guard(handoffLock_);
            handoffChanged_.wait(guard, [&] { return ready_ || splitterDone_; });
            if (!ready_) break;
            batch = std::move(ready_);
        }
        handoffChanged_.notify_all();
        if (stopping_.load()) {
            CountDiscards(batch->items);
        } else {
            try {
                SaveBatch(*batch);
            } catch (const std::exception& e) {
                LogException(e, Text::kSaveFailed, batch->items.front()->Type());
                command_.Rollback();
                CountDiscards(batch->items);
            }
        }
        std::lock_guard guard(handoffLock_);
        spares_.push_back(std::move(batch));
        dialect_ = command_.SharedDialect();  // a reconnect may have reached another product
    }
    splitter_.join();
    command_.Disconnect();
    connected_.store(false);
}

void STApartment::SaveBatch(SplitBatch& split) {
    // Values checked against another product's dialect (a reconnect reached another database) are
    // checked again against this one.
    if (!split.dialect || split.dialect->name() != command_.Dialect().name()) {
        SplitInto(split, command_.SharedDialect());
    }
    std::vector<std::unique_ptr<WorkItem>>& batch = split.items;
    std::vector<HitFields>& fields = split.fields;
    std::vector<char>& pending = split.built;
    CountByType(Counters().discards, batch, [&](std::size_t i) { return !pending[i]; });
    auto discardPending = [&] { CountByType(Counters().discards, batch, [&](std::size_t i) { return pending[i] != 0; }); };
    bool severalRows = true;
    bool lostReported = false;
    int unexplained = 0;
    std::chrono::milliseconds pause = backoff_.first;
    std::string lastReport;
    for (;;) {
        if (!connected_.load() && !ConnectWithBackoff(false)) {
            discardPending();
            return;
        }
        std::ptrdiff_t failedRow = -1;
        bool ok = command_.Begin();
        if (ok && severalRows) {
            // Hits go in several to a statement; after a failure, one by one to find the one.
            if (!command_.ExecuteHits(std::span(fields).first(batch.size()), pending)) {
                severalRows = false;
                command_.Rollback();
                continue;
            }
        }
        for (std::size_t i = 0; ok && !severalRows && i < batch.size(); ++i) {
            if (!pending[i]) continue;
            if (!command_.ExecuteHit(fields[i])) {
                ok = false;
                failedRow = static_cast<std::ptrdiff_t>(i);
            }
        }
        if (ok && command_.Commit()) {
            CountByType(Counters().inserts, batch, [&](std::size_t i) { return pending[i] != 0; });
            return;
        }
        HitType failedType = failedRow >= 0 ? batch[static_cast<std::size_t>(failedRow)]->Type() : kNoHitType;
        std::string failure =
            command_.SavedErrorText(failedRow >= 0 ? Text::kSqlExecuteFailed : Text::kConnectionLost);
        command_.Rollback();
        // The known-good row tells a bad hit from a database that accepts no rows at all.
        if (command_.InsertTestRecord(kStatisticsHit)) {
            if (failedRow >= 0) {
                LogHitError(failure, failedType);
                EventLog::Instance().ReportError(failure, kCategoryRequest);
                pending[static_cast<std::size_t>(failedRow)] = 0;
                HitCounters::Add(Counters().discards, failedType);
                continue;
            }
            if (++unexplained < 3) continue;
            // Single rows go in but this batch does not (a full disk, say): wait before trying again.
            ReportOnce(lastReport, failure);
            if (queue_.WaitForStop(pause)) {
                stopping_.store(true);
                discardPending();
                return;
            }
            pause = std::min(pause * 2, backoff_.last);
            unexplained = 0;
            continue;
        }
        if (!lostReported) {
            lostReported = true;
            LogHitError(failure, failedType);
            EventLog::Instance().ReportError(failure, kCategoryRequest);
        }
        unexplained = 0;
        connected_.store(false);
        command_.Disconnect();
        // A database that comes and goes between the reconnect and the batch is not retried at full speed.
        if (queue_.WaitForStop(pause)) {
            stopping_.store(true);
            discardPending();
            return;
        }
        pause = std::min(pause * 2, backoff_.last);
    }
}

// ---- ThreadPool ------------------------------------------------------------------------------

ThreadPool& ThreadPool::Instance() {
    static ThreadPool* pool = new ThreadPool;
    return *pool;
}

bool ThreadPool::Create(QueueLimits limits, Backoff backoff) {
    if (tag_ != kThreadPoolTag) {
        LogHitError(Text::kPoolNotValidCreate, kNoHitType);
        return false;
    }
    std::unique_lock guard(lock_);
    if (apartment_) return true;
    try {
        apartment_ = std::make_unique<STApartment>(limits, backoff);
    } catch (const std::bad_alloc&) {
        LogHitError(Text::kPoolOutOfMemory, kNoHitType);
        return false;
    }
    apartment_->Start();
    return true;
}

bool ThreadPool::QueueItem(std::unique_ptr<WorkItem>& item) {
    if (!item || !item->Valid()) {
        LogHitError(Text::kItemNotValid, kNoHitType);
        return false;
    }
    if (item->Text().empty()) {
        if (OutsideLineAllowed(OutsideLine::NoWorkToDo)) {
            EventLog::Instance().ReportInformation(Text::kNoWorkToDo, kCategoryRequest);
            LogMessage(Text::kNoWorkToDo);
        }
        return false;
    }
    if (tag_ != kThreadPoolTag) {
        LogHitError(Text::kPoolNotValidQueue, item->Type());
        return false;
    }
    std::shared_lock guard(lock_);
    if (!apartment_) {
        LogOutsideError(OutsideLine::QueueFull, Text::kPoolNoThread, item->Type());
        return false;
    }
    return apartment_->PostItem(item);
}

bool ThreadPool::Destroy() {
    if (tag_ != kThreadPoolTag) {
        LogHitError(Text::kPoolNotValidDestroy, kNoHitType);
        return false;
    }
    std::unique_ptr<STApartment> apartment;
    {
        std::unique_lock guard(lock_);
        apartment = std::move(apartment_);
    }
    if (apartment) apartment->Stop();
    return true;
}

bool ThreadPool::Connected() const {
    std::shared_lock guard(lock_);
    return apartment_ && apartment_->Connected();
}

}  // namespace Quelmar
