#pragma once
// Downloads the patch files of a group upgrade into one folder: the targets
// (model unique, version) are recorded, each missing patch's link, local name,
// size and checksum are found on the update server and kept in an information
// file of the folder, and the files are fetched with wget, in the calling
// thread or by three download threads and one progress thread.
//
// Files: the marker "/var/run/groupdownload.pid" (the pid of the process that
// downloads), the job status "/tmp/groupdownload.status" (local path =
// "downloading" | "finished" | "failed"), the progress "/tmp/mesh_download"
// (step, percent), the information file "user@example.com" in the download
// folder, and the setting "download_folder" of "/usr/kest/etc/groupupdate.conf".

#include <json/json.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestcore/sz_list.h"
#include "kestmesh/utils/mutex.hpp"

namespace KEST::MESH::SDK::Upgrade {

namespace internal {
class StopControl;
}

// The job queue that the download threads share.
class DownloadTask {
public:
    // Copies the jobs (download URL to local path), puts the cursor on the
    // first one and removes the status file. checksums: expected MD5 per
    // local path (a path without one is checked by size alone).
    void Init(const std::map<std::string, std::string>& jobs,
              const std::map<std::string, std::string>& checksums = {});
    // The next job, in ascending order of URLs; false when none is left.
    bool GetJob(std::string& url, std::string& path);
    // Sets the path's status in the status file.
    void UpdateStatus(const std::string& path, const std::string& status);
    // The expected checksum of a local path (empty for none).
    std::string GetChecksum(const std::string& path);

private:
    Mutex jobLock_;
    Mutex statusLock_;
    std::map<std::string, std::string> jobs_;
    std::map<std::string, std::string> checksums_;
    std::map<std::string, std::string>::const_iterator cursor_ = jobs_.cend();
};

class GroupUpdate {
public:
    static const std::string STATUS_QUEUING;
    static const std::string STATUS_DOWNLOADING;
    static const std::string STATUS_FINISHED;
    static const std::string STATUS_CANCELED;
    static const std::string STATUS_FAILED;

    static constexpr const char* kPidFile = "/var/run/groupdownload.pid";
    static constexpr const char* kStatusFile = "/tmp/groupdownload.status";
    static constexpr const char* kProgressFile = "/tmp/mesh_download";
    static constexpr const char* kInfoFileName = "user@example.com";
    static constexpr const char* kSettingsFile = "/usr/kest/etc/groupupdate.conf";
    static constexpr int kAttempts = 10;
    static constexpr int kDownloadThreads = 3;
    static constexpr unsigned int kProgressPeriod = 3;  // seconds between progress samples

    GroupUpdate();
    // Ends the download of this object: when its files are all done the
    // threads are joined (the progress thread's last pass included),
    // otherwise they are stopped first. No thread outlives the object.
    ~GroupUpdate();
    GroupUpdate(const GroupUpdate&) = delete;
    GroupUpdate& operator=(const GroupUpdate&) = delete;

    // ---- Targets, links and the information file ----

    // Records a target. false (error code set) for an empty argument, a
    // unique outside the safe name alphabet, or a version text that is not
    // "WORD X.Y[.Z]-BUILD[ Update N]".
    bool AppendTarget(const std::string& unique, const std::string& version);
    // Splits version at " .-" into list: 1 full update (4 or 5 tokens), 2
    // small update (6 or 7), 0 otherwise.
    static int TokenizeVersion(const std::string& version, PKLIBCSZLIST* list);
    // Finds link, local path, size and checksum of every target whose patch
    // is not complete in folder, checks the free space and writes the
    // information file; jobs receives URL to local path.
    bool UpdateDownloadInfo(std::map<std::string, std::string>& jobs, const std::string& folder);
    // Size of the file at URL from a HEAD request (https only, redirects
    // limited, time-limited); false without an answer 200 with a length.
    bool GetPatchSize(const std::string& url, std::uint64_t& size);
    bool CheckFreeSpace(const std::string& folder, std::uint64_t required);
    bool ExportInfoFile(const std::string& folder);
    // folder empty: the folder of the settings file.
    bool ImportInfoFile(const std::string& folder);
    bool ValidateInfoItem(const Json::Value& item);
    // The patch's path when its file is complete: the recorded size and, when
    // one is recorded, the checksum.
    bool GetPatchPath(const std::string& unique, const std::string& version, std::string& path);
    bool IsPatchReady(const std::string& unique, const std::string& version);
    // Removes every recorded patch of folder and the information file.
    bool PatchClean(const std::string& folder);
    static size_t CurlDiscardFunc(void* data, size_t size, size_t count, void* user);

    // ---- Downloads ----

    // true when the download ran (synchronous), was started (asynchronous),
    // or one is already running.
    bool Download(const std::string& folder, bool async);
    // false when the target is unknown.
    bool GetProgress(const std::string& unique, const std::string& version, int& percent, std::string& status);
    // Stops the threads of this object's download (their wget runs are
    // killed) and joins them; each thread ends with PTHREAD_CANCELED.
    void CancelDownload();
    void SetJobStatus(int total, int finished, int failed, int canceled);
    // Once the download threads are done, waits for the progress thread's
    // last pass, so the counters read are final.
    void GetJobStatus(int& total, int& finished, int& failed, int& canceled);
    // One successful wget run out of attempts; a run whose file does not
    // match checksum (when given) counts as failed and its file is removed.
    static bool ExecWgetWithRetry(const std::string& url, const std::string& path, int attempts,
                                  const std::string& checksum = std::string());
    bool WriteDownloadPidFile();
    static void UpdateProgress(const std::string& step, int percent);
    // Thread bodies: arg is the GroupUpdate, and the GroupUpdate again for
    // the download threads (which work on its task).
    static void* UpdateProgressWorker(void* group);
    static void* DownloadWorker(void* group);

    // Whether a download runs: the marker holds the pid of a live process
    // that is downloading (a marker of this process without a download of
    // it running is stale).
    static bool IsDownloading();

private:
    struct ProgressEntry {
        std::string unique;
        std::string version;
        bool done = false;
    };
    using Key = std::pair<std::string, std::string>;

    bool ImportInfoFileLocked(const std::string& folder);
    bool LookupInfo(const std::string& unique, const std::string& version, Json::Value& entry);
    void RunJobs();
    void JoinThreads(bool stop);
    void EndDownload();

    // Bookkeeping.
    Json::Value targets_{Json::arrayValue};
    std::mutex infoLock_;
    std::map<Key, Json::Value> patchInfo_;
    bool infoLoaded_ = false;
    std::list<ProgressEntry> progress_;

    // Download.
    DownloadTask task_;
    std::vector<pthread_t> threads_;
    std::unique_ptr<internal::StopControl> stop_;
    std::atomic<int> liveDownloadThreads_{0};
    std::atomic<bool> active_{false};
    std::mutex counterLock_;
    int total_ = 0;
    int finished_ = 0;
    int failed_ = 0;
    int canceled_ = 0;
};

}  // namespace KEST::MESH::SDK::Upgrade
