// The update check: the tag parse and version rules, and the real HTTPS
// request against servers on 127.0.0.1 (openssl's s_server with certificates
// made for this run), including the refusals: plain http, an untrusted
// certificate, a reply past the size cap and a server that never answers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "shell/update/update_check.h"

namespace fs = std::filesystem;

namespace {

// The tag is found by scanning text, not by parsing JSON: after the field name and its colon,
// whatever stands between the next two quotes is the tag. That is why the reply with the number 5
// yields "name", the key that follows. A tag of 39 characters is accepted and one of 40 is
// refused.
TEST(UpdateTag, ParseRules) {
    struct Case {
        const char* reply;
        bool found;
        const char* tag;
    };
    // Both strings must outlive the table below, which keeps only pointers into them. Their
    // lengths, 40 and 39, sit on either side of the longest accepted tag.
    const std::string long_tag = "{\"tag_name\": \"" + std::string(40, '1') + "\"}";
    const std::string max_tag = "{\"tag_name\": \"" + std::string(39, '1') + "\"}";
    const Case cases[] = {
        {"{\"tag_name\":\"v1.4.0\"}", true, "v1.4.0"},
        {"{\"url\":\"x\", \"tag_name\" :\n  \"1.3.3\", \"name\":\"y\"}", true, "1.3.3"},
        {"{\"tag_name\": 5, \"name\": \"v9\"}", true, "name"},  // the next quote after the colon, as the rule says
        {"{\"name\":\"v1.4.0\"}", false, ""},
        {"{\"tag_name\":\"v1.4.0", false, ""},  // cut before the closing quote
        {"{\"tag_name\"}", false, ""},
        {long_tag.c_str(), false, ""},
        {max_tag.c_str(), true, nullptr},
    };
    for (const Case& c : cases) {
        std::string tag;
        const bool found = update_tag_of_reply(c.reply, &tag);
        EXPECT_EQ(found, c.found) << c.reply;
        if (found) {
            // A null tag in a found case stands for the 39 ones of max_tag. When nothing is found,
            // the content of the output string is left unchecked.
            EXPECT_EQ(tag, c.tag ? std::string(c.tag) : std::string(39, '1')) << c.reply;
        }
    }
}

// What the worker takes from a reply: only a well-formed JSON reply, and
// only a tag in the version form, which is then printable text.
TEST(UpdateTag, OnlyValidJsonWithAVersionTagIsARelease) {
    // head, blanks, then tail as the last bytes the fetch keeps.
    const auto cut_with = [](const std::string& head, const std::string& tail) {
        // Pads the reply to exactly kUpdateReplyLimit bytes. Blanks are legal between JSON tokens,
        // so only the tail at the cut decides the case. Head and tail together must fit the limit,
        // or the unsigned subtraction wraps.
        return head + std::string(kUpdateReplyLimit - head.size() - tail.size(), ' ') + tail;
    };
    struct Case {
        const char* name;
        // Owned, unlike the pointers in the previous test, because several replies are built from
        // temporaries inside the table.
        std::string reply;
        const char* tag;  // null: no release
    };
    // A reply's length decides how an unfinished one is judged: at exactly kUpdateReplyLimit bytes
    // it counts as cut by the fetch and may still name a release, while a shorter one is simply
    // malformed and is refused.
    const Case cases[] = {
        {"a release", "{\"tag_name\": \"v1.4.0\", \"draft\": false, \"n\": [1, -2.5e3, null, true]}", "v1.4.0"},
        {"two numbers and a suffix", "{\"tag_name\":\"2.0-rc.1\"}", "2.0-rc.1"},
        {"raw line feed in the tag", "{\"tag_name\": \"v9.9\n.9\"}", nullptr},
        {"raw control character in the tag", "{\"tag_name\": \"v9.9.9\x01\"}", nullptr},
        {"escaped control character in the tag", "{\"tag_name\": \"v9.9.9\\u0007\"}", nullptr},
        {"blank in the tag", "{\"tag_name\": \"v9.9.9 x\"}", nullptr},
        {"tag not a version", "{\"tag_name\": \"nightly\"}", nullptr},
        {"one number", "{\"tag_name\": \"v9\"}", nullptr},
        {"a number past nine digits", "{\"tag_name\": \"v1234567890.0\"}", nullptr},
        {"trailing bytes after the value", "{\"tag_name\": \"v1.4.0\"} x", nullptr},
        {"missing brace", "{\"tag_name\": \"v1.4.0\"", nullptr},
        {"bad escape elsewhere", "{\"tag_name\": \"v1.4.0\", \"a\": \"\\q\"}", nullptr},
        {"trailing comma", "{\"tag_name\": \"v1.4.0\",}", nullptr},
        {"leading zero number", "{\"tag_name\": \"v1.4.0\", \"a\": 01}", nullptr},
        {"nesting beyond the limit", std::string(100000, '[') + std::string(100000, ']'), nullptr},
        {"empty", "", nullptr},
        // The fetch keeps kUpdateReplyLimit bytes: a reply cut there counts when
        // what was kept is well-formed up to the cut.
        {"cut inside a later value",
         ("{\"tag_name\": \"v1.4.0\", \"body\": \"" + std::string(kUpdateReplyLimit, 'b')).substr(0, kUpdateReplyLimit),
         "v1.4.0"},
        {"cut inside a word", cut_with("{\"tag_name\": \"v1.4.0\", \"p\": [", "tru"), "v1.4.0"},
        {"a wrong byte before the cut",
         ("{\"tag_name\": \"v1.4.0\", \"p\": x" + std::string(kUpdateReplyLimit, ' ')).substr(0, kUpdateReplyLimit),
         nullptr},
        {"unfinished but shorter than the buffer", "{\"tag_name\": \"v1.4.0\", \"body\": \"abc", nullptr},
    };
    for (const Case& c : cases) {
        // The name identifies a failing case, since a reply can be long: the nesting case alone
        // has 200,000 bytes.
        SCOPED_TRACE(c.name);
        // The marker text shows that a refusal leaves the caller's string as it was, rather than
        // clearing it or storing half a tag.
        std::string tag = "untouched";
        const bool found = update_release_tag(c.reply, &tag);
        EXPECT_EQ(found, c.tag != nullptr);
        EXPECT_EQ(tag, c.tag ? c.tag : "untouched");
    }
}

// A version packs into one number as major x 1000000 + minor x 1000 + patch, so 10.20.30 gives
// 10000000 + 20000 + 30 = 10020030. A missing patch counts as 0, a suffix such as -beta is
// ignored, and text without at least two numbers gives -1.
TEST(UpdateVersion, ValuesAndComparison) {
    struct Case {
        const char* text;
        long long value;
    };
    const Case values[] = {
        {"1.3.3", 1003003}, {"v1.4.0", 1004000}, {"V2.0", 2000000}, {"2", -1},
        {"vv1.4.0", -1},    {"release", -1},     {"1.3.3-beta", 1003003}, {"10.20.30", 10020030},
    };
    for (const Case& c : values) EXPECT_EQ(update_version_value(c.text), c.value) << c.text;

    struct Compare {
        const char* build;
        const char* tag;
        bool newer;
    };
    const Compare compares[] = {
        {"1.3.3", "v1.4.0", true}, {"1.3.3", "1.3.3", false}, {"1.3.3", "v1.3.2", false},
        {"1.3.3", "2.0", true},    {"1.3.3", "2", false},     {"1.3.3", "1.3.4", true},
        {"0.0.0", "9.9.9", false},  // a build without a version never claims an update
        {"1", "9.9.9", false},
    };
    // Comparing the packed values alone is not enough: build "1" is -1 and build "0.0.0" is 0,
    // both below the 9009009 of 9.9.9, yet neither may report an update. On the other side, tag
    // "2" is -1 and so is never newer.
    for (const Compare& c : compares) EXPECT_EQ(update_is_newer(c.build, c.tag), c.newer) << c.build << " " << c.tag;
}

// --- loopback servers -------------------------------------------------------------

int free_port() {
    // The address is zeroed, so the socket binds to port 0 and the kernel picks an unused one,
    // which getsockname then reads back. The socket is closed before returning so that the server
    // process can bind that number itself.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 that the test accepts from itself (or never).
struct Listener {
    int fd = -1;
    int port = 0;
    // Unlike free_port, this keeps the socket open and listening. The kernel then completes TCP
    // connections on its own, so a client can connect even though nobody calls accept.
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
    // A listening socket polls as readable once a connection waits in its queue. The connection is
    // not accepted here, so asking again gives the same answer; a wait of 0 just looks.
    bool has_connection(int wait_ms) const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, wait_ms) > 0;
    }
};

// Makes a real TCP connection and drops it at once, so it suits only servers that go on to serve
// others. A TlsOnce would spend its single connection on this probe.
bool connectable(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A one-connection HTTPS server on a thread (OpenSSL's library): it keeps
// the request it received and answers with the given reply, or, with an
// empty reply, holds the connection open without a word until the client
// gives up.
struct TlsOnce {
    // Declared before the thread so that the port is already listening when the thread starts. A
    // client may therefore connect as soon as the constructor returns, even before accept is
    // reached.
    Listener listener;
    // Written by the server thread without a lock; read it through finish(), which joins that
    // thread first.
    std::string request;
    std::thread thread;

    TlsOnce(const std::string& cert, const std::string& key, const std::string& reply) {
        // The strings are captured by copy because the thread outlives the constructor's
        // arguments, which are temporaries in the tests. Only this is shared with the thread.
        thread = std::thread([this, cert, key, reply] { serve(cert, key, reply); });
    }
    ~TlsOnce() {
        // Destroying a std::thread that is still joinable ends the process, so a test that leaves
        // early must still join here. After finish() the thread is no longer joinable and this
        // does nothing.
        if (thread.joinable()) thread.join();
    }
    // The request as received, once the connection is over.
    std::string finish() {
        if (thread.joinable()) thread.join();
        return request;
    }

    void serve(const std::string& cert, const std::string& key, const std::string& reply) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // Waiting at most 15 s for a client keeps accept from blocking forever, which would also
        // hang the join in finish() and the destructor. On any of these failures the request stays
        // empty.
        if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || !listener.has_connection(15000)) {
            SSL_CTX_free(ctx);
            return;
        }
        const int fd = accept(listener.fd, nullptr, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Only a completed handshake gets past this point, so a client that rejects the
        // certificate leaves the request empty.
        if (SSL_accept(ssl) == 1) {
            char buf[4096];
            // A request may arrive in several reads, so they are collected until the blank line
            // that ends the HTTP header. The size is tested before each read, which bounds a
            // header that never ends.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            if (!reply.empty()) {
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            } else {
                // Silent: wait (at most 20 s) for the client to hang up.
                pollfd p{fd, POLLIN, 0};
                // poll returns 0 for each 100 ms without news, so 200 rounds make the 20 s. The
                // client's closing of the connection makes the socket readable and ends the loop
                // early.
                for (int i = 0; i < 200 && poll(&p, 1, 100) == 0; ++i) {
                }
            }
            SSL_shutdown(ssl);
        }
        // SSL_set_fd does not hand over ownership of the socket, so freeing the SSL object leaves
        // it open and it has to be closed separately.
        SSL_free(ssl);
        close(fd);
        SSL_CTX_free(ctx);
    }
};

// One directory, one pair of certificates and one server process serve the whole suite, so tests
// must leave them unchanged. Tests that need another certificate or a scripted reply start a
// server of their own.
class UpdateServer : public ::testing::Test {
protected:
    static inline fs::path dir;
    // Stays -1 until a server has started, which stop() ignores; tear-down therefore works even
    // when set-up ended early.
    static inline pid_t server = -1;
    static inline int port = 0;

    static void SetUpTestSuite() {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // files.
        dir = fs::temp_directory_path() / ("cyc-update-test-" + std::to_string(getpid()));
        fs::create_directories(dir / "www");
        // Two self-signed certificates for 127.0.0.1: the one the client is
        // told to trust, and a stranger.
        for (const char* name : {"trusted", "stranger"}) {
            // The key is left unencrypted so that the server starts without asking for a
            // passphrase. The client connects by IP address, so the certificate must carry that
            // address as a subjectAltName. Being self-signed, it can itself serve as the client's
            // CA file.
            const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                    " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                    (dir / name).string() + ".key -out " + (dir / name).string() +
                                    ".pem 2>/dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
        write("newer", "{\"url\":\"x\",\"tag_name\":\"v1.4.0\",\"name\":\"Dusk Abbey 1.4\"}");
        write("equal", "{\"tag_name\":\"v1.3.3\"}");
        write("older", "{\"tag_name\":\"1.3.2\"}");
        write("two", "{\"tag_name\":\"2.0\"}");
        write("none", "{\"message\":\"Not Found\"}");
        // The tag's closing quote as the last byte kept, one byte later (the
        // cut leaves the tag unterminated), and the whole field far beyond.
        const std::string field = "\"tag_name\":\"v1.4.0\"";
        // The opening brace is 1 byte and the field 19, so limit - 20 blanks put the field's last
        // quote exactly at the limit and only the closing brace is lost. The "cut" file has one
        // blank more, which pushes that quote out.
        write("inside", "{" + std::string(kUpdateReplyLimit - 1 - field.size(), ' ') + field + "}");
        write("cut", "{" + std::string(kUpdateReplyLimit - field.size(), ' ') + field + "}");
        write("beyond", "{" + std::string(3 * kUpdateReplyLimit, ' ') + field + "}");
        port = start_server("trusted", &server);
    }

    static void TearDownTestSuite() {
        stop(server);
        // The error code overload keeps a failed removal from throwing out of the tear-down.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static void write(const char* name, const std::string& body) {
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anything can ask for it. These are bodies only: s_server's -WWW mode adds the
        // response header.
        std::ofstream(dir / "www" / name, std::ios::binary) << body;
    }

    // Returns the port and stores the process id in *started; whoever calls this must pass that id
    // to stop().
    static int start_server(const char* cert, pid_t* started) {
        const int p = free_port();
        const pid_t pid = fork();
        if (pid == 0) {
            // -WWW serves files relative to the working directory, which is changed in the child
            // only. Leaving by _exit avoids running the test program's exit handlers and flushing
            // its buffers a second time.
            if (chdir((dir / "www").c_str()) != 0) _exit(127);
            const std::string c = (dir / cert).string() + ".pem", k = (dir / cert).string() + ".key";
            const std::string accept = std::to_string(p);
            execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert", c.c_str(),
                   "-key", k.c_str(), static_cast<char*>(nullptr));
            // Reached only when openssl could not be executed.
            _exit(127);
        }
        *started = pid;
        // Up to 200 pauses of 25 ms give the server about 5 s to open its port. The check after it
        // is an EXPECT because a fatal assertion cannot be used in a function that returns a
        // value.
        for (int i = 0; i < 200 && !connectable(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(connectable(p)) << "openssl s_server did not start";
        return p;
    }

    static void stop(pid_t pid) {
        // kill treats 0 and negative ids as groups of processes, and -1 as every process it may
        // signal, so the unset value must not reach it.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Collects the ended child, so that no zombie remains, and returns only once the server is
        // gone.
        waitpid(pid, nullptr, 0);
    }

    static std::string url(int p, const char* file, const char* scheme = "https") {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(p) + "/" + file;
    }
    static std::string ca() { return (dir / "trusted").string() + ".pem"; }
};

// kUpdateFinished covers both "nothing newer" and a failed or unusable reply, and in each of those
// cases the tag must stay empty. Only kUpdateNewer comes with a tag.
TEST_F(UpdateServer, RepliesDecideTheResult) {
    struct Case {
        const char* file;
        int state;
        const char* tag;
    };
    const Case cases[] = {
        {"newer", kUpdateNewer, "v1.4.0"}, {"equal", kUpdateFinished, ""}, {"older", kUpdateFinished, ""},
        {"two", kUpdateNewer, "2.0"},      {"none", kUpdateFinished, ""},  {"missing-file", kUpdateFinished, ""},
        {"inside", kUpdateNewer, "v1.4.0"}, {"cut", kUpdateFinished, ""}, {"beyond", kUpdateFinished, ""},
    };
    for (const Case& c : cases) {
        std::string tag;
        EXPECT_EQ(update_check_run(url(port, c.file).c_str(), "1.3.3", ca().c_str(), &tag), c.state) << c.file;
        EXPECT_EQ(tag, c.tag) << c.file;
    }
}

// Both attempts ask for the file that would report an update if the connection were accepted.
// kUpdateFinished therefore shows a refusal and not just an old version.
TEST_F(UpdateServer, UntrustedCertificatesAreRefused) {
    std::string tag;
    // The system's trust store does not know the test's certificate.
    EXPECT_EQ(update_check_run(url(port, "newer").c_str(), "1.3.3", nullptr, &tag), kUpdateFinished);
    // A server whose certificate the client was not told to trust.
    pid_t stranger = -1;
    // This second server offers the same files on its own port, so the certificate is the only
    // thing that differs.
    const int stranger_port = start_server("stranger", &stranger);
    EXPECT_EQ(update_check_run(url(stranger_port, "newer").c_str(), "1.3.3", ca().c_str(), &tag), kUpdateFinished);
    stop(stranger);
    EXPECT_TRUE(tag.empty());
}

TEST_F(UpdateServer, PlainHttpIsNeverAsked) {
    Listener plain;
    std::string tag;
    EXPECT_EQ(update_check_run(url(plain.port, "newer", "http").c_str(), "1.3.3", ca().c_str(), &tag), kUpdateFinished);
    // Nobody accepts on this listener, so a connection made during the check would still be
    // waiting in its queue.
    EXPECT_FALSE(plain.has_connection(200)) << "no connection is even opened";
}

TEST_F(UpdateServer, SilentServerTimesOut) {
    // Accepted by the kernel but never answered: the TLS handshake waits
    // until the time-out ends the attempt.
    Listener mute;
    std::string tag;
    EXPECT_EQ(update_check_run(url(mute.port, "newer").c_str(), "1.3.3", ca().c_str(), &tag), kUpdateFinished);
    // The check has already returned, so no wait is needed. This tells a time-out apart from an
    // attempt that never reached the server.
    EXPECT_TRUE(mute.has_connection(0)) << "the client did connect";
}

TEST_F(UpdateServer, RequestNamesItselfAndAsksForTheServicesJson) {
    const std::string body = "{\"tag_name\":\"v1.4.0\"}";
    // This local server hides the fixture's process id of the same name. It is used because the
    // test must see the request itself.
    TlsOnce server((dir / "trusted").string() + ".pem", (dir / "trusted").string() + ".key",
                   "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    std::string tag;
    EXPECT_EQ(update_check_run(url(server.listener.port, "repos/o/r/releases/latest").c_str(), "1.3.3", ca().c_str(),
                               &tag),
              kUpdateNewer);
    EXPECT_EQ(tag, "v1.4.0");
    const std::string r = server.finish();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The header checks below begin with a line break so that they match whole lines and not
    // part of another header.
    EXPECT_EQ(r.rfind("GET /repos/o/r/releases/latest HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nUser-Agent: DuskAbbeyNES-update-check\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nAccept: application/vnd.github+json\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("Cookie"), std::string::npos) << r;
}

// Here the handshake succeeds and the request is read, so the time-out must also cover the wait
// for a reply, not just the connection.
TEST_F(UpdateServer, ServerSilentAfterTheRequestTimesOut) {
    TlsOnce server((dir / "trusted").string() + ".pem", (dir / "trusted").string() + ".key", "");
    std::string tag;
    EXPECT_EQ(update_check_run(url(server.listener.port, "newer").c_str(), "1.3.3", ca().c_str(), &tag),
              kUpdateFinished);
    EXPECT_NE(server.finish().find("GET /newer"), std::string::npos) << "the request itself got through";
}

// The check's state is shared by the whole process, so the test sets the endpoint and resets
// before starting. A result goes from running to newer, and taking it moves the state to finished.
TEST_F(UpdateServer, WorkerThreadPublishesTheTagOnce) {
    update_check_set_endpoint_for_tests(url(port, "newer").c_str(), ca().c_str());
    update_check_reset_for_tests();
    start_update_check("1.3.3", false);
    EXPECT_EQ(update_check_state(), kUpdateNotStarted) << "disabled: no thread";

    start_update_check("1.3.3", true);
    // Allows 400 x 50 ms = 20 s for the worker, and leaves at once when the state is anything but
    // running.
    for (int i = 0; i < 400 && update_check_state() == kUpdateRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(update_check_state(), kUpdateNewer);
    char buffer[64] = "";
    EXPECT_TRUE(take_update_result(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "v1.4.0");
    EXPECT_EQ(update_check_state(), kUpdateFinished);
    EXPECT_FALSE(take_update_result(buffer, sizeof buffer)) << "shown once";
    start_update_check("1.3.3", true);
    EXPECT_EQ(update_check_state(), kUpdateFinished) << "never repeats within a run";

    // No endpoint built in: nothing is asked.
    update_check_set_endpoint_for_tests("", nullptr);
    update_check_reset_for_tests();
    start_update_check("1.3.3", true);
    EXPECT_EQ(update_check_state(), kUpdateFinished);
    update_check_reset_for_tests();
}

TEST_F(UpdateServer, ShellFrameStartsOnceAndShowsTheTagUpperCased) {
    update_check_set_endpoint_for_tests(url(port, "newer").c_str(), ca().c_str());
    update_check_reset_for_tests();
    std::string message;
    EXPECT_FALSE(update_check_frame("1.3.3", true, true, &message));  // the start
    // The worker may already be done by now, so the test asks only that it was started, not that
    // it is still running.
    EXPECT_NE(update_check_state(), kUpdateNotStarted);
    for (int i = 0; i < 400 && update_check_state() == kUpdateRunning; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(update_check_state(), kUpdateNewer);
    // The third argument says whether a message may be shown now. While it is false the result is
    // not taken, so a later frame can still show it.
    EXPECT_FALSE(update_check_frame("1.3.3", true, false, &message)) << "waits while another message shows";
    EXPECT_EQ(update_check_state(), kUpdateNewer);
    ASSERT_TRUE(update_check_frame("1.3.3", true, true, &message));
    EXPECT_EQ(message, "UPDATE AVAILABLE\nV1.4.0 ON GITHUB");
    EXPECT_FALSE(update_check_frame("1.3.3", true, true, &message));

    // UpdateCheck off at the first call: no thread, and none later.
    update_check_reset_for_tests();
    // The first call settles the matter until a reset: the next one passes true and still starts
    // nothing. start_update_check itself differs, as a disabled call there leaves a later enabled
    // one free to start.
    EXPECT_FALSE(update_check_frame("1.3.3", false, true, &message));
    EXPECT_FALSE(update_check_frame("1.3.3", true, true, &message));
    EXPECT_EQ(update_check_state(), kUpdateNotStarted);
    // Clears the process-wide endpoint and state, so that nothing later in this run points at the
    // suite's server.
    update_check_set_endpoint_for_tests("", nullptr);
    update_check_reset_for_tests();
}

}  // namespace
