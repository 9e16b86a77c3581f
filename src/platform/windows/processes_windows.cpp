#include "platform/processes.h"

#include <windows.h>
#include <restartmanager.h>

#include <string>

#include "platform/windows/wide_text.h"

// Holders of a file as the Restart Manager sees them. The list keeps the Restart Manager's order,
// which is the order in which the user is asked to close programs. Names are the application's
// display name, else the service's short name, else empty (the caller then names the process id).
namespace quenra::platform {
namespace {

class RestartManagerSession {
public:
    RestartManagerSession() {
        wchar_t sessionKey[CCH_RM_SESSION_KEY + 1] = {};
        started_ = RmStartSession(&handle_, 0, sessionKey) == ERROR_SUCCESS;
    }
    ~RestartManagerSession() {
        if (started_) RmEndSession(handle_);
    }
    RestartManagerSession(const RestartManagerSession&) = delete;
    RestartManagerSession& operator=(const RestartManagerSession&) = delete;
    bool started() const { return started_; }
    DWORD handle() const { return handle_; }

private:
    DWORD handle_ = 0;
    bool started_ = false;
};

// A fixed-size name field of a process record, cut at its terminator; empty when not valid UTF-16.
std::string nameFromField(const wchar_t* field, std::size_t capacity) {
    std::size_t length = 0;
    while (length < capacity && field[length] != L'\0') ++length;
    return windows::utf8FromWide(std::wstring_view(field, length)).value_or(std::string());
}

}  // namespace

std::vector<HoldingProcess> processesHoldingFile(const std::filesystem::path& file) {
    try {
        const std::wstring& path = file.native();
        if (path.empty() || path.find(L'\0') != std::wstring::npos) return {};

        RestartManagerSession session;
        if (!session.started()) return {};
        LPCWSTR files[] = {path.c_str()};
        if (RmRegisterResources(session.handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};

        UINT needed = 0;
        UINT count = 0;
        DWORD rebootReasons = 0;
        if (RmGetList(session.handle(), &needed, &count, nullptr, &rebootReasons) != ERROR_MORE_DATA || needed == 0) {
            return {};
        }
        // Programs can open the file between the two calls; the list is asked for again, with the
        // room it then needs, a few times before giving up.
        std::vector<RM_PROCESS_INFO> records;
        DWORD listed = ERROR_MORE_DATA;
        for (int attempt = 0; attempt < 4 && listed == ERROR_MORE_DATA; ++attempt) {
            records.resize(needed);
            count = needed;
            listed = RmGetList(session.handle(), &needed, &count, records.data(), &rebootReasons);
        }
        if (listed != ERROR_SUCCESS) return {};
        if (count < records.size()) records.resize(count);

        std::vector<HoldingProcess> holders;
        holders.reserve(records.size());
        for (const RM_PROCESS_INFO& record : records) {
            HoldingProcess holder;
            holder.processId = record.Process.dwProcessId;
            holder.name = nameFromField(record.strAppName, CCH_RM_MAX_APP_NAME + 1);
            if (holder.name.empty()) {
                holder.name = nameFromField(record.strServiceShortName, CCH_RM_MAX_SVC_NAME + 1);
            }
            holders.push_back(std::move(holder));
        }
        return holders;
    } catch (...) {
        // Only allocation can throw here; the caller reports its failure without names.
        return {};
    }
}

}  // namespace quenra::platform
