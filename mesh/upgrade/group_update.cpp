// The download half of GroupUpdate: the marker, status and progress files,
// the wget runs and the download and progress threads.
#include "kestmesh/upgrade/group_update.hpp"

#include <fcntl.h>
#include <limits.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kest/src_path.hpp"
#include "kestcore/dir.h"
#include "kestcore/error.h"
#include "kestcore/error_place.h"
#include "kestcore/key_value_read.h"
#include "kestcore/key_value_write.h"
#include "kestcore/proc.h"
#include "kestmesh/upgrade/update_transfer.hpp"
#include "kestmesh/upgrade/update_util.hpp"
#include "kestmesh/utils/utils.hpp"
#include "transfer.hpp"

namespace KEST::MESH::SDK::Upgrade {

const std::string GroupUpdate::STATUS_QUEUING = "queuing";
const std::string GroupUpdate::STATUS_DOWNLOADING = "downloading";
const std::string GroupUpdate::STATUS_FINISHED = "finished";
const std::string GroupUpdate::STATUS_CANCELED = "canceled";
const std::string GroupUpdate::STATUS_FAILED = "failed";

namespace {

// Downloads of this process that are running now; a marker holding this
// process's pid counts only while one runs.
std::atomic<int> gActiveDownloads{0};

std::string ExeOf(pid_t pid)
{
    char link[PATH_MAX] = {};
    const std::string proc = pid == 0 ? "/proc/self/exe" : "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// ---- DownloadTask ----

void DownloadTask::Init(const std::map<std::string, std::string>& jobs,
                        const std::map<std::string, std::string>& checksums)
{
    // Replaces the job and checksum maps and rewinds the cursor under jobLock_, so GetJob hands
    // out each entry of the new map once. It then removes the status file, so while a download
    // runs, GetProgress reports "queuing" for any path that has no record yet.
    RunWithLock(jobLock_, [&] {
        jobs_ = jobs;
        checksums_ = checksums;
        cursor_ = jobs_.cbegin();
    });
    RunWithLock(statusLock_, [&] { unlink(GroupUpdate::kStatusFile); });
}

// Hands out the next url/path pair in map order, which is sorted by URL, and returns false once
// every job is taken. Several download threads call this at once, and jobLock_ keeps any two of
// them from getting the same job.
bool DownloadTask::GetJob(std::string& url, std::string& path)
{
    bool got = false;
    RunWithLock(jobLock_, [&] {
        if (cursor_ == jobs_.cend()) return;
        url = cursor_->first;
        path = cursor_->second;
        ++cursor_;
        got = true;
    });
    return got;
}

// Returns an empty string when no checksum is recorded for the path. ExecWgetWithRetry then skips
// content verification.
std::string DownloadTask::GetChecksum(const std::string& path)
{
    std::string checksum;
    RunWithLock(jobLock_, [&] {
        const auto it = checksums_.find(path);
        if (it != checksums_.end()) checksum = it->second;
    });
    return checksum;
}

// Statuses are keyed by the local path, not the URL. statusLock_ serialises writes among this
// object's threads. A failed write is only logged, so the job itself goes on.
void DownloadTask::UpdateStatus(const std::string& path, const std::string& status)
{
    RunWithLock(statusLock_, [&] {
        if (KLIBCFileSetKeyValue(GroupUpdate::kStatusFile, path.c_str(), status.c_str(), nullptr) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to set status of %s to %s", KEST_SRC, __LINE__, path.c_str(),
                   status.c_str());
        }
    });
}

// ---- GroupUpdate ----

GroupUpdate::GroupUpdate() : stop_(std::make_unique<internal::StopControl>()) {}

// Nothing was started asynchronously when threads_ is empty, either because the download was
// synchronous or because none ran.
GroupUpdate::~GroupUpdate()
{
    if (threads_.empty()) return;
    // When every file is done the progress thread is let finish its last
    // pass; otherwise the download is stopped.
    JoinThreads(liveDownloadThreads_.load() > 0);
    // This call does nothing if the progress thread already called EndDownload, because
    // EndDownload only acts while active_ is still set.
    EndDownload();
}

// The pid marker counts as a download in three cases: the pid must be alive, a marker with this
// process's pid counts only while gActiveDownloads is above zero, and a marker with another pid
// counts only when that process runs the same executable. For example, a marker left with our own
// pid after the download ended gives false.
bool GroupUpdate::IsDownloading()
{
    const int pid = KLIBCReadPidFile(kPidFile);
    if (pid < 1 || !KLIBCProcAlive(pid)) return false;
    if (pid == getpid()) return gActiveDownloads.load() > 0;
    // A pid reused by an unrelated program does not make a download.
    const std::string exe = ExeOf(pid);
    return !exe.empty() && exe == ExeOf(0);
}

// The exchange makes this idempotent. Only the first caller among the progress thread, the
// destructor, CancelDownload and a failing Download removes the marker and decrements the counter,
// so one download never lowers gActiveDownloads twice.
void GroupUpdate::EndDownload()
{
    if (!active_.exchange(false)) return;
    unlink(kPidFile);
    gActiveDownloads.fetch_sub(1);
}

// Writes the pid to a temporary file and renames it over kPidFile, so a reader sees either the old
// marker or a complete new one. Any leftover temporary file is removed first, so O_EXCL can create
// a fresh one.
bool GroupUpdate::WriteDownloadPidFile()
{
    const std::string tmp = std::string(kPidFile) + ".tmp";
    unlink(tmp.c_str());
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FILE* file = fd < 0 ? nullptr : fdopen(fd, "w");
    if (file == nullptr) {
        // Until fdopen succeeds the descriptor is still owned here and must be closed by hand;
        // after that, fclose owns it.
        if (fd >= 0) close(fd);
        syslog(LOG_ERR, "%s:%d Fail to open '%s' for writing (%m)", KEST_SRC, __LINE__, kPidFile);
        return false;
    }
    const bool written = fprintf(file, "%u\n", static_cast<unsigned>(getpid())) > 0;
    // The result of fclose is checked because buffered output is flushed only there. A failed
    // write, flush or rename removes the temporary file and leaves any old marker in place.
    if (fclose(file) != 0 || !written || rename(tmp.c_str(), kPidFile) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to open '%s' for writing (%m)", KEST_SRC, __LINE__, kPidFile);
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Clamps percent to 0..100 (130 becomes 100, -5 becomes 0). The step and the percent are written
// as two separate keys, so a failure of one does not skip the other, and a reader between the
// writes can see the new step with the old percent.
void GroupUpdate::UpdateProgress(const std::string& step, int percent)
{
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    const std::string text = std::to_string(percent);
    if (KLIBCFileSetKeyValue(kProgressFile, "step", step.c_str(), nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Set step = %s failed in file %s", KEST_SRC, __LINE__, step.c_str(), kProgressFile);
    }
    if (KLIBCFileSetKeyValue(kProgressFile, "percent", text.c_str(), nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Set percent = %s failed in file %s", KEST_SRC, __LINE__, text.c_str(),
               kProgressFile);
    }
}

// Each attempt resolves the address with a HEAD request, fetches it with wget and then checks the
// MD5 when a checksum is given. Inside the loop, rc is -1 when the HEAD request fails, -2 when the
// checksum does not match, and otherwise the result of wget. With attempts of zero or less,
// nothing is tried and false is returned.
bool GroupUpdate::ExecWgetWithRetry(const std::string& url, const std::string& path, int attempts,
                                    const std::string& checksum)
{
    if (url.empty() || path.empty()) {
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    if (!internal::IsHttpsUrl(url)) {
        syslog(LOG_ERR, "%s:%d Refused download address: not an https address", KEST_SRC, __LINE__);
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    std::string userAgent;
    if (!UpdateUtil::GetUserAgent(userAgent, "groupupdate")) {
        syslog(LOG_ERR, "%s:%d Fail to get user agent (groupupdate)", KEST_SRC, __LINE__);
        return false;
    }
    const std::string agentArg = "--user-agent=" + userAgent;
    // The time limit applies to each wget run, not to the whole set of attempts.
    const std::string timeoutArg = "--timeout=" + std::to_string(UpdateTransfer::GetTimeLimit());
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // Redirects are resolved by a HEAD request that follows https targets
        // only; wget then fetches the final address and follows none.
        internal::HeadResult head;
        int rc = -1;
        if (internal::HttpsHead(url, userAgent, true, head)) {
            // The "--" ends the options, so a resolved address can never be read as a wget option.
            rc = internal::RunWget({agentArg, "-O", path, timeoutArg, "--tries=1", "--no-dns-cache",
                                    "--max-redirect=0", "--", head.effectiveUrl});
        } else {
            syslog(LOG_ERR, "%s:%d Request to %s failed: %s", KEST_SRC, __LINE__, url.c_str(), head.error.c_str());
        }
        // A checksum is verified only when one is given. Marking a mismatch as -2 keeps it apart
        // from a wget failure, so the generic failure log below is skipped for it.
        if (rc == 0 && !checksum.empty()) {
            std::string md5;
            if (!internal::FileMd5(path, md5) || !internal::SameChecksum(md5, checksum)) {
                syslog(LOG_ERR, "%s:%d Checksum of %s does not match, try=%d", KEST_SRC, __LINE__, path.c_str(),
                       attempt);
                KLIBCErrSetEx(UpdateError::kChecksum, KEST_SRC, __LINE__);
                rc = -2;
            }
        }
        if (rc == 0) return true;
        // A stopped download keeps its partial file and tries no more.
        if (internal::StopRequested()) return false;
        if (rc != -2) {
            syslog(LOG_ERR, "%s:%d Failed to execute '%s %s %s %s %s %s %s', try=%d,err=%d(%m)", KEST_SRC, __LINE__,
                   UpdateTransfer::kWgetPath, agentArg.c_str(), url.c_str(), "-O", path.c_str(), timeoutArg.c_str(),
                   "--tries=1", attempt, rc);
        }
        // Removes the failed or mismatched file before the next attempt. ENOENT is expected when
        // wget never created the file. After the last attempt the file is gone as well.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d Failed to remove '%s' (%m)", KEST_SRC, __LINE__, path.c_str());
        }
    }
    return false;
}

// Synchronous path, run on the calling thread. It never checks for a stop, so every job runs to
// its end, and each path moves from "downloading" to "finished" or "failed".
void GroupUpdate::RunJobs()
{
    std::string url;
    std::string path;
    while (task_.GetJob(url, path)) {
        task_.UpdateStatus(path, STATUS_DOWNLOADING);
        const bool ok = ExecWgetWithRetry(url, path, kAttempts, task_.GetChecksum(path));
        task_.UpdateStatus(path, ok ? STATUS_FINISHED : STATUS_FAILED);
    }
}

// Up to kDownloadThreads copies of this worker share task_. Each copy takes jobs until none remain
// or a stop is requested.
void* GroupUpdate::DownloadWorker(void* arg)
{
    auto* group = static_cast<GroupUpdate*>(arg);
    if (group == nullptr) {
        syslog(LOG_ERR, "%s:%d No task given", KEST_SRC, __LINE__);
        return nullptr;
    }
    // Leave lowers liveDownloadThreads_ on every return after the null check. The progress thread
    // relies on that count reaching zero once all workers are gone.
    struct Leave {
        GroupUpdate* group;
        ~Leave() { group->liveDownloadThreads_.fetch_sub(1); }
    } leave{group};
    // Stopped by request only (CancelDownload), never cancelled in the middle.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // The stop checks below are all made while this watcher over stop_ is alive.
    internal::WatchStop watch(group->stop_.get());
    std::string url;
    std::string path;
    while (!internal::StopRequested() && group->task_.GetJob(url, path)) {
        syslog(LOG_DEBUG, "%s:%d Start Download %s to %s", KEST_SRC, __LINE__, url.c_str(), path.c_str());
        group->task_.UpdateStatus(path, STATUS_DOWNLOADING);
        const bool ok = ExecWgetWithRetry(url, path, kAttempts, group->task_.GetChecksum(path));
        // A stopped job keeps "downloading", which reads as canceled.
        if (internal::StopRequested()) break;
        group->task_.UpdateStatus(path, ok ? STATUS_FINISHED : STATUS_FAILED);
    }
    // Returning PTHREAD_CANCELED on a stop lets the join in CancelDownload report success, even
    // though the thread ended normally.
    if (internal::StopRequested()) return PTHREAD_CANCELED;
    syslog(LOG_DEBUG, "%s:%d No next task, end download worker", KEST_SRC, __LINE__);
    return nullptr;
}

// Polls GetProgress for each progress_ entry every kProgressPeriod until all are done. On each
// pass it writes the combined percent, then writes the final step and ends the download.
void* GroupUpdate::UpdateProgressWorker(void* arg)
{
    auto* group = static_cast<GroupUpdate*>(arg);
    if (group == nullptr) return nullptr;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    internal::WatchStop watch(group->stop_.get());
    std::string step = STATUS_DOWNLOADING;
    int total = 0;
    {
        std::lock_guard<std::mutex> lock(group->counterLock_);
        // A zero total_ means no counts were preset by SetJobStatus. The counters are then reset
        // and the total is taken from progress_. A preset total keeps its counters.
        if (group->total_ == 0) {
            group->finished_ = group->failed_ = group->canceled_ = 0;
            group->total_ = static_cast<int>(group->progress_.size());
        }
        total = group->total_;
    }
    // Reads done without a lock. In this code only this thread writes it.
    const auto pending = [group] {
        for (const auto& entry : group->progress_) {
            if (!entry.done) return true;
        }
        return false;
    };
    while (pending()) {
        if (internal::StopRequested()) return PTHREAD_CANCELED;
        int sum = 0;
        int finished = 0;
        // Read before the statuses: once the download threads are gone every
        // status is final, and a target still not done can never finish.
        const bool workersGone = group->liveDownloadThreads_.load() == 0;
        for (auto& entry : group->progress_) {
            if (entry.done) continue;
            int percent = 0;
            std::string status;
            // A target without a record can never finish either: it counts as
            // failed rather than holding the download open for ever.
            if (!group->GetProgress(entry.unique, entry.version, percent, status)) status = STATUS_FAILED;
            if (workersGone && status != STATUS_FINISHED && status != STATUS_CANCELED) status = STATUS_FAILED;
            std::lock_guard<std::mutex> lock(group->counterLock_);
            if (status == STATUS_FINISHED) {
                entry.done = true;
                ++group->finished_;
            } else if (status == STATUS_FAILED) {
                entry.done = true;
                ++group->failed_;
            } else if (status == STATUS_CANCELED) {
                entry.done = true;
                ++group->canceled_;
            } else if (total > 0) {
                // Each target still running adds its share with integer division. Example with
                // total 3: a target at 50% adds 50/3 = 16, one finished target adds 1*100/3 = 33,
                // and 49 is written.
                sum += percent / total;
            }
        }
        {
            std::lock_guard<std::mutex> lock(group->counterLock_);
            finished = group->finished_;
        }
        // With no targets, progress is reported as 100.
        UpdateProgress(step, total > 0 ? sum + finished * 100 / total : 100);
        // Sleeps only when something remains, so the loop ends right after the last target is
        // settled.
        if (pending()) internal::RunSleep(kProgressPeriod);
    }
    if (internal::StopRequested()) return PTHREAD_CANCELED;
    // Failed wins over all-finished, which wins over canceled. Example: total 4, finished 3,
    // failed 1 gives percent 75 and step "failed". With total 0, finished_ equals total, so the
    // step is "finished" at 100.
    int percent = 100;
    {
        std::lock_guard<std::mutex> lock(group->counterLock_);
        if (total > 0) percent = group->finished_ * 100 / total;
        if (group->failed_ > 0) {
            step = STATUS_FAILED;
        } else if (group->finished_ == total) {
            step = STATUS_FINISHED;
        } else if (group->canceled_ > 0) {
            step = STATUS_CANCELED;
        }
    }
    UpdateProgress(step, percent);
    // Removes the marker only after the final step is written, so IsDownloading stays true until
    // the result is final.
    group->EndDownload();
    return nullptr;
}

// Starts a download of every target not yet ready into the folder. It returns true at once when a
// download is already marked, possibly one run by another process.
bool GroupUpdate::Download(const std::string& folder, bool async)
{
    if (folder.empty()) {
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    if (KLIBCFileCheckDir(folder.c_str()) != 1) {
        KLIBCErrSetEx(UpdateError::kNotFolder, KEST_SRC, __LINE__);
        return false;
    }
    if (IsDownloading()) return true;
    std::map<std::string, std::string> jobs;
    if (!UpdateDownloadInfo(jobs, folder)) {
        syslog(LOG_ERR, "%s:%d Failed to update download info [0x%04X %s:%d]", KEST_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    // Threads of an earlier download of this object have ended or are in
    // their last steps.
    JoinThreads(false);
    // The stop flag is cleared before any worker starts. Otherwise a stop left from an earlier
    // cancel would end the new workers at once.
    stop_->Reset();
    // The marker is written before active_ and the counter are set, so when writing it fails there
    // is nothing to undo.
    if (!WriteDownloadPidFile()) return false;
    active_ = true;
    gActiveDownloads.fetch_add(1);
    std::map<std::string, std::string> checksums;
    {
        std::lock_guard<std::mutex> lock(infoLock_);
        // Keyed by local path, the same values as the job map, so GetChecksum finds the checksum
        // for each job path.
        for (const auto& [key, entry] : patchInfo_) {
            if (entry.isMember("checksum")) checksums[entry["path"].asString()] = entry["checksum"].asString();
        }
    }
    task_.Init(jobs, checksums);

    if (!async) {
        RunJobs();
        EndDownload();
        return true;
    }

    // The download threads count as alive from before the progress thread
    // starts, so its first pass never takes them for finished.
    liveDownloadThreads_.store(kDownloadThreads);
    pthread_t thread{};
    int rc = Utils::CreatePThread(&thread, UpdateProgressWorker, this, false, Utils::kWorkerStackSize);
    // When the progress thread cannot start, the live count goes back to zero and the marker is
    // removed. No worker has been started at this point.
    if (rc != 0) {
        syslog(LOG_ERR, "%s:%d Failed to create thread (err=%d)", KEST_SRC, __LINE__, rc);
        liveDownloadThreads_.store(0);
        EndDownload();
        return false;
    }
    threads_.push_back(thread);
    for (int i = 0; i < kDownloadThreads; ++i) {
        rc = Utils::CreatePThread(&thread, DownloadWorker, this, false, Utils::kWorkerStackSize);
        if (rc != 0) {
            // A worker that was never created will never run Leave, so its share of the live count
            // is taken off here.
            liveDownloadThreads_.fetch_sub(1);
            syslog(LOG_ERR, "%s:%d Failed to create thread (err=%d)", KEST_SRC, __LINE__, rc);
            continue;
        }
        threads_.push_back(thread);
    }
    if (threads_.size() == 1) {
        // No download thread runs: nothing would ever end the progress thread.
        JoinThreads(true);
        EndDownload();
        return false;
    }
    return true;
}

// The percent comes from the local file size against the recorded byte count. The status comes
// from the status file, adjusted by whether a download is running now.
bool GroupUpdate::GetProgress(const std::string& unique, const std::string& version, int& percent,
                              std::string& status)
{
    // Read before anything else, so one answer is used for every status decision below.
    const bool running = IsDownloading();
    if (unique.empty() || version.empty()) {
        KLIBCErrSetEx(UpdateError::kBadParameter, KEST_SRC, __LINE__);
        return false;
    }
    // Loads the information file of the folder named in the settings file the first time it is
    // needed.
    if (!infoLoaded_ && !ImportInfoFile("")) {
        syslog(LOG_ERR, "%s:%d Failed to load info file [0x%04X %s:%d]", KEST_SRC, __LINE__, KLIBCErrGet(),
               KLIBCErrorGetFile(), KLIBCErrorGetLine());
        return false;
    }
    Json::Value entry;
    if (!LookupInfo(unique, version, entry)) return false;
    const std::string path = entry["path"].asString();
    const std::uint64_t bytes = entry["byte"].asUInt64();
    const std::int64_t size = internal::RegularFileSize(path);
    // Example with 1000 recorded bytes: a file of 250 bytes gives 25, one of 1000 gives 100, and
    // one of 1200 gives 120, which is shown as 99. A missing file or a zero record gives 0.
    if (size <= 0 || bytes == 0) {
        percent = 0;
    } else if (static_cast<std::uint64_t>(size) == bytes) {
        percent = 100;
    } else {
        // A file larger than recorded is not complete either.
        const std::uint64_t part = static_cast<std::uint64_t>(size) * 100 / bytes;
        percent = part >= 100 ? 99 : static_cast<int>(part);
    }
    char value[16] = {};
    const int got = KLIBCFileGetKeyValue(kStatusFile, path.c_str(), value, sizeof value, 0);
    // No record here means that the job was not started in this run, or that the status file was
    // removed by Init.
    if (got <= 0) {
        // Without a status of this download only a verified file is finished.
        if (percent == 100 && IsPatchReady(unique, version)) {
            status = STATUS_FINISHED;
        } else {
            status = running ? STATUS_QUEUING : STATUS_CANCELED;
        }
    } else if (value == STATUS_DOWNLOADING && !running) {
        status = STATUS_CANCELED;
    } else {
        status = value;
    }
    return true;
}

// Setting the stop first makes the workers and the progress thread leave at their next check
// instead of running to the end. Clearing threads_ makes a second call do nothing.
void GroupUpdate::JoinThreads(bool stop)
{
    if (stop) stop_->Stop();
    for (const pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
}

// Requests a stop and joins each thread, logging whether it reported PTHREAD_CANCELED. It acts
// only while IsDownloading is true.
void GroupUpdate::CancelDownload()
{
    if (!IsDownloading()) {
        syslog(LOG_ERR, "%s:%d Is not downloading now, can not cancel download", KEST_SRC, __LINE__);
        return;
    }
    stop_->Stop();
    for (const pthread_t thread : threads_) {
        void* result = nullptr;
        if (pthread_join(thread, &result) != 0) {
            syslog(LOG_ERR, "%s:%d Join cancel download thread failed", KEST_SRC, __LINE__);
        } else if (result == PTHREAD_CANCELED) {
            syslog(LOG_DEBUG, "%s:%d Cancel download thread %u success", KEST_SRC, __LINE__,
                   static_cast<unsigned>(thread));
        } else {
            syslog(LOG_ERR, "%s:%d Cancel download thread not return canceled", KEST_SRC, __LINE__);
        }
    }
    threads_.clear();
    unlink(kPidFile);
    EndDownload();
}

// Presets the counters. A nonzero total makes the next UpdateProgressWorker keep them instead of
// counting progress_.
void GroupUpdate::SetJobStatus(int total, int finished, int failed, int canceled)
{
    std::lock_guard<std::mutex> lock(counterLock_);
    total_ = total;
    finished_ = finished;
    failed_ = failed;
    canceled_ = canceled;
}

void GroupUpdate::GetJobStatus(int& total, int& finished, int& failed, int& canceled)
{
    // Joins the threads once every download worker has left. This can block while the progress
    // thread finishes its current pass and its sleep.
    if (!threads_.empty() && liveDownloadThreads_.load() == 0) JoinThreads(false);
    std::lock_guard<std::mutex> lock(counterLock_);
    total = total_;
    finished = finished_;
    failed = failed_;
    canceled = canceled_;
}

}  // namespace KEST::MESH::SDK::Upgrade
