/*
 * Tests construct the server, send the program to an address built on base() and read requests()
 * afterwards. The constructor is already listening before it starts the one background thread,
 * which takes connections one after another in serve(). The test and that thread share the request
 * record under a mutex.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP/1.1 server on 127.0.0.1 that answers each request with the next canned answer (the
// last one repeats) and records what it received, so that tests see the request the program sends.
namespace mirelda::sources::test {

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/calendar; charset=utf-8";
};

struct ReceivedRequest {
    std::string requestLine;  // "GET /path HTTP/1.1"
    std::string headers;      // the header lines, as sent
};

class LoopbackServer {
  public:
    explicit LoopbackServer(std::vector<CannedAnswer> answers) : answers_(std::move(answers)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 in the zeroed address, so the system picks a free one and getsockname
        // then reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the loopback server could not start");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() {
        // The flag is set before shutdown wakes the blocked accept, which then fails and lets
        // serve() return. The join waits for a connection still being answered.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve() {
        while (!stopping_) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            std::string received;
            char buffer[4096];
            // Reading stops at the blank line after the headers, so a request body is not waited
            // for. If the peer closes early, what arrived is still recorded and uses up an answer.
            while (received.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                received.append(buffer, static_cast<std::size_t>(n));
            }
            CannedAnswer answer;
            {
                std::lock_guard lock(mutex_);
                auto lineEnd = received.find("\r\n");
                auto headEnd = received.find("\r\n\r\n");
                // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the first line ends at 14 and the
                // headers at 23, so 7 characters from 16 give "Host: a".
                requests_.push_back(
                    {received.substr(0, lineEnd), lineEnd == std::string::npos
                                                      ? ""
                                                      : received.substr(lineEnd + 2, headEnd - lineEnd - 2)});
                // The request just added makes the count at least 1, and the list must hold at
                // least one answer. With two answers, requests 1, 2 and 3 get indexes 0, 1 and 1.
                answer = answers_[std::min(requests_.size(), answers_.size()) - 1];
            }
            std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                                   " Canned\r\nContent-Type: " + answer.contentType +
                                   "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + answer.body;
            for (std::size_t sent = 0; sent < response.size();) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
                // would end the test process.
                auto n = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<std::size_t>(n);
            }
            ::close(connection);
        }
    }

    std::vector<CannedAnswer> answers_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::thread thread_;
};

}  // namespace mirelda::sources::test
