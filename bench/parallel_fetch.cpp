// libcurl alone: fetches URLs two at a time over one multi handle, as `curl --parallel
// --parallel-max 2` does, writing each body to a file, and prints the seconds it took. Built for
// Linux (OpenSSL) and for Windows (Schannel), it shows what the TLS stack under Wine costs apart
// from what the patcher adds (bench/wine_download.sh).
//
//   parallel_fetch CA_FILE|- OUTPUT_FOLDER URL...     ("-": the system's trust store)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace {

struct Job {
    std::string url;
    std::string path;
    std::FILE* file = nullptr;
    CURL* easy = nullptr;
};

std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<Job*>(user)->file) * size;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: parallel_fetch CA_FILE|- OUTPUT_FOLDER URL...\n");
        return 2;
    }
    const std::string ca = argv[1];
    const std::string folder = argv[2];
    std::vector<Job> jobs;
    for (int i = 3; i < argc; ++i) jobs.push_back({argv[i], folder + "/" + std::to_string(i - 3)});
    curl_global_init(CURL_GLOBAL_ALL);
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, 2L);
    const auto start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    int active = 0;
    int failed = 0;
    auto add = [&] {
        Job& job = jobs[next++];
        job.file = std::fopen(job.path.c_str(), "wb");
        job.easy = curl_easy_init();
        curl_easy_setopt(job.easy, CURLOPT_URL, job.url.c_str());
        curl_easy_setopt(job.easy, CURLOPT_WRITEFUNCTION, &write);
        curl_easy_setopt(job.easy, CURLOPT_WRITEDATA, &job);
        curl_easy_setopt(job.easy, CURLOPT_PRIVATE, &job);
        curl_easy_setopt(job.easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(job.easy, CURLOPT_FAILONERROR, 1L);
        if (ca != "-") curl_easy_setopt(job.easy, CURLOPT_CAINFO, ca.c_str());
        curl_multi_add_handle(multi, job.easy);
        ++active;
    };
    while (next < jobs.size() && active < 2) add();
    while (active > 0) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Job* job = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
            if (message->data.result != CURLE_OK) {
                std::fprintf(stderr, "%s: %s\n", job->url.c_str(), curl_easy_strerror(message->data.result));
                ++failed;
            }
            curl_multi_remove_handle(multi, job->easy);
            curl_easy_cleanup(job->easy);
            std::fclose(job->file);
            --active;
            if (next < jobs.size()) add();
        }
        if (active > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    curl_multi_cleanup(multi);
    curl_global_cleanup();
    return failed == 0 ? 0 : 1;
}
