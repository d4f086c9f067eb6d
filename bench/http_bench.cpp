// Sequential GET requests of a 2 KB JSON page over loopback, as a collection sends them: through
// HttpClient (address building, headers, timer, transport, service), and through a bare curl handle that
// is reused for every request, the floor no client on curl can beat. Prints the ratio of the two and
// how many connections the stand-in saw.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "net/http_transport.h"
#include "support/stand_in_server.h"

using namespace mirelda::net;
using mirelda::testing::Reply;
using mirelda::testing::StandInServer;

namespace {

constexpr int requestsPerRun = 1000;
constexpr int interleavedBatch = 10;

std::map<std::string, double> meanMicros;

nlohmann::json page() {
    nlohmann::json items = nlohmann::json::array();
    while (items.dump().size() < 2048 - 120) {
        items.push_back({{"id", items.size()}, {"type", "PushEvent"}, {"repo", "ada/engine"}});
    }
    return {{"items", items}, {"total_count", items.size()}};
}

void serve(StandInServer& server) {
    server.on("GET", "/events", Reply::json(page()));
}

template <typename Step>
void timeRequests(benchmark::State& state, const char* name, StandInServer& server, Step step) {
    step();  // the first request opens the connection; it is not what a long collection pays per page
    server.clearRequests();
    auto started = std::chrono::steady_clock::now();
    for (auto _ : state) {
        step();
    }
    auto elapsed = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started);
    meanMicros[name] = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["connections"] = static_cast<double>(server.connections());
    state.counters["requests"] = static_cast<double>(server.requestCount());
}

// Wall-clock and calling-thread processor time, in microseconds.
std::pair<double, double> now() {
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    auto wall =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch());
    return {wall.count(), static_cast<double>(cpu.tv_sec) * 1e6 + static_cast<double>(cpu.tv_nsec) / 1e3};
}

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlReusedHandle(benchmark::State& state) {
    StandInServer server;
    serve(server);
    CURL* easy = curl_easy_init();
    std::string body;
    std::string url = server.url("/events?page=1");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    timeRequests(state, "bare curl", server, [&] {
        body.clear();
        if (curl_easy_perform(easy) != CURLE_OK) {
            state.SkipWithError("request failed");
        }
        benchmark::DoNotOptimize(body.size());
    });
    curl_easy_cleanup(easy);
}

void BM_HttpClientGet(benchmark::State& state) {
    StandInServer server;
    serve(server);
    setHttpTransport(serviceTransport(std::make_shared<HttpService>()));
    std::stop_source stop;
    timeRequests(state, "HttpClient", server, [&] {
        // Collectors build a client per request; so does the benchmark.
        HttpClient client(
            {.baseUrl = server.url(), .headers = {{"Authorization", "Bearer t0k3n"}}, .tries = 2});
        auto answer = client.get("/events", {{"page", 1}}, stop.get_token());
        benchmark::DoNotOptimize(answer.body.size());
    });
    setHttpTransport({});
}

// Both loops in alternating batches of 10 requests, so that a busy machine slows both alike; the
// ratio counter is the figure to read.
void BM_InterleavedRatio(benchmark::State& state) {
    StandInServer server;
    serve(server);
    auto service = std::make_shared<HttpService>();
    setHttpTransport(serviceTransport(service));
    std::stop_source stop;
    CURL* easy = curl_easy_init();
    std::string body;
    std::string url = server.url("/events?page=1");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    auto bare = [&] {
        body.clear();
        curl_easy_perform(easy);
        benchmark::DoNotOptimize(body.size());
    };
    auto client = [&] {
        HttpClient http(
            {.baseUrl = server.url(), .headers = {{"Authorization", "Bearer t0k3n"}}, .tries = 2});
        benchmark::DoNotOptimize(http.get("/events", {{"page", 1}}, stop.get_token()).body.size());
    };
    bare();
    client();
    double bareWall = 0;
    double clientWall = 0;
    double bareCpu = 0;
    double clientCpu = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        auto [wall0, cpu0] = now();
        for (int i = 0; i < interleavedBatch; ++i) {
            bare();
        }
        auto [wall1, cpu1] = now();
        for (int i = 0; i < interleavedBatch; ++i) {
            client();
        }
        auto [wall2, cpu2] = now();
        bareWall += wall1 - wall0;
        clientWall += wall2 - wall1;
        bareCpu += cpu1 - cpu0;
        clientCpu += cpu2 - cpu1;
        ratios.push_back((wall2 - wall1) / (wall1 - wall0));
    }
    std::sort(ratios.begin(), ratios.end());
    double requests = static_cast<double>(state.iterations()) * interleavedBatch;
    state.counters["bare_us"] = bareWall / requests;
    state.counters["client_us"] = clientWall / requests;
    state.counters["ratio"] = clientWall / bareWall;
    // A burst of load on the machine spoils a batch or two; the median pair is the steadier figure.
    state.counters["median_ratio"] = ratios[ratios.size() / 2];
    // Processor time of the calling thread: what the client adds, whatever the machine's load.
    state.counters["bare_cpu_us"] = bareCpu / requests;
    state.counters["client_cpu_us"] = clientCpu / requests;
    state.counters["cpu_ratio"] = clientCpu / bareCpu;
    // One connection for the bare loop, one for the client.
    state.counters["connections"] = static_cast<double>(server.connections());
    curl_easy_cleanup(easy);
    setHttpTransport({});
}

BENCHMARK(BM_BareCurlReusedHandle)->Iterations(requestsPerRun)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HttpClientGet)->Iterations(requestsPerRun)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterleavedRatio)
    ->Iterations(requestsPerRun / interleavedBatch)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (meanMicros.contains("bare curl") && meanMicros.contains("HttpClient")) {
        std::printf(
            "mean per request: HttpClient %.1f us, bare curl %.1f us, ratio %.2f (aim: at most 1.30)\n",
            meanMicros["HttpClient"], meanMicros["bare curl"],
            meanMicros["HttpClient"] / meanMicros["bare curl"]);
    }
    benchmark::Shutdown();
    return 0;
}
