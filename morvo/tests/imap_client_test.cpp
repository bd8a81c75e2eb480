// The IMAP client against a scripted server on loopback: response parsing (literals, quoted
// strings, nested lists), literals sent only after the go-ahead, and the errors for a refused
// connection, a rejected login and a dropped connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "morvo/outlook/imap_client.h"
#include "morvo/outlook/outlook.h"
#include "morvo/tests/outlook_test_util.h"

namespace morvo::outlook::imap {
namespace {

// Accepts one connection and runs a script on it: lines read from the client, bytes written.
class FakeServer {
  public:
    explicit FakeServer(std::function<void(FakeServer&)> script) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        ::listen(listen_, 1);
        thread_ = std::thread([this, script] {
            fd_ = ::accept(listen_, nullptr, nullptr);
            if (fd_ >= 0) script(*this);
            close_client();
        });
    }
    ~FakeServer() {
        join();
        ::close(listen_);
    }
    // Waits until the script has run to its end.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
    // One line from the client without CR LF; "" when it closed.
    std::string line() {
        std::string out;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n') break;
            out += c;
        }
        if (!out.empty() && out.back() == '\r') out.pop_back();
        received += out + "\n";
        return out;
    }
    std::string bytes(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t k = ::recv(fd_, &out[got], n - got, 0);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        received += out;
        return out;
    }
    static std::string tag_of(const std::string& l) { return l.substr(0, l.find(' ')); }
    void close_client() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int port = 0;
    std::string received;

  private:
    int listen_ = -1;
    int fd_ = -1;
    std::thread thread_;
};

const char* const greeting = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n";

std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Error& e) {
        return e.description;
    }
    return "";
}

TEST(ImapClient, ParsesLiteralsQuotedStringsAndNestedLists) {
    const std::string body = "Subject: x\r\n\r\nline with ) and ( and \"quote\"\r\n{5}\r\n";
    FakeServer server([&](FakeServer& s) {
        s.send(greeting);
        std::string l = s.line();
        s.send(
            "* LIST (\\HasNoChildren) \".\" {11}\r\nName \"odd\"!\r\n"
            "* LIST () NIL \"back\\\\slash \\\"q\\\"\"\r\n"
            "* 3 FETCH (UID 17 FLAGS (\\Seen $Label1) BODY[] {" +
            std::to_string(body.size()) + "}\r\n" + body +
            " INTERNALDATE \"01-Mar-2024 08:00:00 +0000\")\r\n" + FakeServer::tag_of(l) +
            " OK [READ-WRITE] done\r\n");
        s.line();
    });
    Connection c("127.0.0.1", server.port);
    auto r = c.command("X", "x");
    ASSERT_EQ(r.untagged.size(), 3u);
    EXPECT_EQ(r.text, "[READ-WRITE] done");
    EXPECT_EQ(r.untagged[0].values[3].text, "Name \"odd\"!");
    EXPECT_TRUE(r.untagged[1].values[2].is_nil());
    EXPECT_EQ(r.untagged[1].values[3].text, "back\\slash \"q\"");
    const Value& data = r.untagged[2].values[2];
    ASSERT_EQ(data.kind, Value::Kind::list);
    ASSERT_EQ(data.items.size(), 8u);
    EXPECT_EQ(data.items[1].text, "17");
    EXPECT_EQ(data.items[3].items.size(), 2u);
    EXPECT_TRUE(data.items[4].is_atom("BODY[]"));
    EXPECT_EQ(data.items[5].text, body);
    EXPECT_EQ(data.items[7].text, "01-Mar-2024 08:00:00 +0000");
    EXPECT_TRUE(c.has_capability("uidplus"));
}

TEST(ImapClient, LiteralIsSentOnlyAfterTheGoAheadAndARefusalFails) {
    FakeServer server([&](FakeServer& s) {
        s.send(greeting);
        std::string l = s.line();  // APPEND ... {4}
        s.send("+ go ahead\r\n");
        s.bytes(4);
        s.line();  // rest of the command
        s.send(FakeServer::tag_of(l) + " OK [APPENDUID 1 9] appended\r\n");
        l = s.line();
        s.send(FakeServer::tag_of(l) + " NO [OVERQUOTA] too big\r\n");
        s.line();
    });
    Connection c("127.0.0.1", server.port);
    auto r = c.command({{false, "APPEND INBOX "}, {true, "ab\r\n"}}, "speichern");
    EXPECT_EQ(r.text, "[APPENDUID 1 9] appended");
    std::string err = error_text([&] {
        c.command({{false, "APPEND INBOX "}, {true, "xyz"}}, "speichern");
    });
    EXPECT_NE(err.find("speichern"), std::string::npos) << err;
    EXPECT_NE(err.find("too big"), std::string::npos) << err;
    EXPECT_TRUE(c.usable());  // a refused command leaves the connection usable
}

TEST(ImapClient, NonSynchronizingLiteralWhenTheServerOffersIt) {
    FakeServer server([&](FakeServer& s) {
        s.send("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n");
        std::string l = s.line();  // APPEND INBOX {4+}, bytes follow without a go-ahead
        std::string bytes = s.bytes(4);
        s.line();
        s.send(FakeServer::tag_of(l) + (bytes == "ab\r\n" ? " OK done\r\n" : " BAD bytes\r\n"));
        s.line();
    });
    Connection c("127.0.0.1", server.port);
    EXPECT_EQ(c.command({{false, "APPEND INBOX "}, {true, "ab\r\n"}}, "speichern").text, "done");
    EXPECT_NE(server.received.find("APPEND INBOX {4+}\n"), std::string::npos) << server.received;
}

// A port nobody listens on: one bound and closed again.
int unused_port() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(probe);
    return port;
}

TEST(ImapClient, RefusedRejectedAndDroppedConnectionsSayWhatHappened) {
    const int dead_port = unused_port();
    EXPECT_NE(error_text([&] { Connection c("127.0.0.1", dead_port); }).find("abgelehnt"),
              std::string::npos);

    {
        FakeServer server([&](FakeServer& s) {
            s.send(greeting);
            std::string l = s.line();
            s.send(FakeServer::tag_of(l) + " NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
            s.line();
        });
        Connection c("127.0.0.1", server.port);
        std::string err = error_text([&] { c.login("anna", "wrong"); });
        EXPECT_NE(err.find("Anmeldung als anna"), std::string::npos) << err;
        EXPECT_NE(err.find("Kennwort"), std::string::npos) << err;
        EXPECT_NE(server.received.find("LOGIN \"anna\" \"wrong\""), std::string::npos);
    }
    {
        // Dropped in the middle of a literal.
        FakeServer server([&](FakeServer& s) {
            s.send(greeting);
            s.line();
            s.send("* 1 FETCH (UID 1 BODY[] {100}\r\nonly a part");
        });
        Connection c("127.0.0.1", server.port);
        std::string err = error_text([&] { c.command("UID FETCH 1 BODY.PEEK[]", "lesen"); });
        EXPECT_NE(err.find("unterbrochen"), std::string::npos) << err;
        EXPECT_FALSE(c.usable());
        EXPECT_NE(error_text([&] { c.command("NOOP", "x"); }).find("unterbrochen"),
                  std::string::npos);
    }
    {
        FakeServer server([&](FakeServer& s) {
            s.send(greeting);
            s.line();
            s.send("* BYE shutting down\r\n");
        });
        Connection c("127.0.0.1", server.port);
        std::string err = error_text([&] { c.command("NOOP", "x"); });
        EXPECT_NE(err.find("shutting down"), std::string::npos) << err;
    }
    {
        FakeServer server([&](FakeServer& s) { s.send("* BYE too many connections\r\n"); });
        std::string err = error_text([&] { Connection c("127.0.0.1", server.port); });
        EXPECT_NE(err.find("too many connections"), std::string::npos) << err;
    }
}

// A save whose connection drops after the new message was appended: the call fails, the old
// message was never flagged or expunged, so the server holds both (a duplicate, no loss).
TEST(ImapClient, SaveDroppedAfterAppendLeavesTheOldMessage) {
    const std::string mail =
        "Subject: Alt\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nText\r\n--b\r\nContent-Type: "
        "application/octet-stream\r\nContent-Disposition: attachment; filename=a.bin\r\n\r\nxyz\r\n"
        "--b--\r\n";
    std::vector<std::string> commands;
    std::string received;
    std::optional<FakeServer> server;
    server.emplace([&](FakeServer& s) {
        s.send(greeting);
        for (;;) {
            std::string l = s.line();
            received = s.received;
            if (l.empty()) return;
            std::string tag = FakeServer::tag_of(l), cmd = l.substr(tag.size() + 1);
            commands.push_back(cmd.substr(0, cmd.find_first_of("{(")));
            if (cmd.rfind("LOGIN", 0) == 0) {
                s.send(tag + " OK [CAPABILITY IMAP4rev1 UIDPLUS] in\r\n");
            } else if (cmd.rfind("LIST", 0) == 0) {
                s.send("* LIST () \".\" INBOX\r\n" + tag + " OK\r\n");
            } else if (cmd.rfind("SELECT", 0) == 0) {
                s.send("* OK [UIDVALIDITY 5] x\r\n" + tag + " OK\r\n");
            } else if (cmd.rfind("UID FETCH 1:* (UID INTERNALDATE", 0) == 0) {
                s.send("* 1 FETCH (UID 7 INTERNALDATE \"01-Mar-2024 08:00:00 +0100\")\r\n" + tag +
                       " OK\r\n");
            } else if (cmd == "UID FETCH 7 BODY.PEEK[]") {
                s.send("* 1 FETCH (UID 7 BODY[] {" + std::to_string(mail.size()) + "}\r\n" + mail +
                       ")\r\n" + tag + " OK\r\n");
            } else if (cmd == "UID FETCH 7 (FLAGS INTERNALDATE)") {
                s.send(
                    "* 1 FETCH (UID 7 FLAGS (\\Seen \\Recent $Label1) INTERNALDATE "
                    "\"01-Mar-2024 08:00:00 +0100\")\r\n" +
                    tag + " OK\r\n");
            } else if (cmd.rfind("APPEND", 0) == 0) {
                size_t open = cmd.rfind('{');
                size_t n = std::stoul(cmd.substr(open + 1));
                s.send("+ go\r\n");
                s.bytes(n);
                s.line();
                s.send(tag + " OK [APPENDUID 5 8] appended\r\n");
            } else {
                return;  // the connection drops at the next step
            }
        }
    });
    StoreConfig store;
    store.name = "Server";
    store.location = "imap://anna:pw@127.0.0.1:" + std::to_string(server->port);
    auto app = Application::with_stores({store});
    {
        NameSpace ns = app.GetNamespace("MAPI");
        MailItem item = ns.Folders("Server").Folders("Posteingang").Items(1);
        ASSERT_EQ(item.Attachments().Count(), 1);
        item.Attachments(1).Delete();
        std::string err = error_text([&] {
            item.Save();
            test::flush_or_throw(ns);  // saves complete in batches
        });
        EXPECT_NE(err.find("unterbrochen"), std::string::npos) << err;
    }
    server.reset();  // joins the server's thread
    std::string log;
    for (const auto& c : commands) log += c + "\n";
    EXPECT_NE(log.find("APPEND \"INBOX\" \n"), std::string::npos) << log;
    EXPECT_NE(received.find("(\\Seen $Label1) \"01-Mar-2024 08:00:00 +0100\" {"), std::string::npos)
        << received;
    // Appended before anything touched the old message; nothing was expunged.
    EXPECT_LT(log.find("APPEND"), log.find("UID STORE 7 +FLAGS.SILENT "));
    EXPECT_EQ(log.find("EXPUNGE"), std::string::npos) << log;
    EXPECT_EQ(received.find("\r\n--b\r\nContent-Type: application/octet-stream"),
              std::string::npos);
    // The new message names the one it replaces, so that a later run can remove the old one.
    EXPECT_NE(received.find("X-Morvo-Replaces: 5 7 0 INBOX\r\n"), std::string::npos) << received;
}

TEST(ImapClient, LocationsAndArguments) {
    struct Case {
        std::string location;
        std::string host, user, password;
        int port;
        Tls tls;
    };
    for (const Case& c : std::vector<Case>{
             {"imap://anna@127.0.0.1:10143", "127.0.0.1", "anna", "", 10143, Tls::none},
             {"IMAP://a%40b.de:p%3Ass@mail.example:143/", "mail.example", "a@b.de", "p:ss", 143,
              Tls::none},
             {"imaps://x@host", "host", "x", "", 993, Tls::implicit},
             {"IMAPS://x@host:10993", "host", "x", "", 10993, Tls::implicit},
             {"imap://[::1]:1143", "::1", "", "", 1143, Tls::none},
         }) {
        Account a = parse_location(c.location);
        EXPECT_EQ(a.host, c.host) << c.location;
        EXPECT_EQ(a.user, c.user) << c.location;
        EXPECT_EQ(a.password, c.password) << c.location;
        EXPECT_EQ(a.port, c.port) << c.location;
        EXPECT_EQ(a.tls.mode, c.tls) << c.location;
    }
    for (const char* bad : {"imap://host:99999", "imap://host:12x", "imap://", "/home/x/Maildir"})
        EXPECT_THROW(parse_location(bad), platform::Error) << bad;
    EXPECT_FALSE(is_imap_location("/home/imap://x"));

    // Quoted where possible, a literal for line breaks and 8-bit text.
    EXPECT_EQ(astring("a \"b\" \\c")[0].bytes, "\"a \\\"b\\\" \\\\c\"");
    EXPECT_TRUE(astring("Entwürfe")[0].literal);
    EXPECT_EQ(astring("")[0].bytes, "\"\"");
}

TEST(ImapClient, TlsSettingOfTheProfileAgainstTheLocation) {
    struct Case {
        const char* location;
        const char* setting;
        Tls mode;
        const char* error;  // nullptr = accepted
    } cases[] = {
        {"imap://a@h", "", Tls::none, nullptr},
        {"imap://a@h", "starttls", Tls::starttls, nullptr},
        {"imap://a@h", "StartTLS", Tls::starttls, nullptr},
        {"imap://a@h", "off", Tls::none, nullptr},
        {"imaps://a@h", "", Tls::implicit, nullptr},
        {"imaps://a@h", "starttls", Tls::implicit, "passt nicht zu imaps://"},
        {"imaps://a@h", "off", Tls::implicit, "passt nicht zu imaps://"},
        {"imap://a@h", "yes", Tls::none, "Unbekannte Einstellung TLS=yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " TLS=" + c.setting);
        Account a = parse_location(c.location);
        std::string err = error_text([&] { apply_tls_setting(a, c.setting); });
        if (c.error) {
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(a.tls.mode, c.mode);
            EXPECT_EQ(a.port, a.tls.mode == Tls::implicit ? 993 : 143);
        }
    }
}

// The trusted CAs are read before the connection: a bad CA file is reported as such, not as
// the refused connection a port without a server would give.
TEST(ImapClient, UnreadableCaFileFailsBeforeConnecting) {
    char tmpl[] = "/tmp/imap_ca_XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    const std::string not_pem = "kein Zertifikat\n";
    ASSERT_EQ(::write(fd, not_pem.data(), not_pem.size()), static_cast<ssize_t>(not_pem.size()));
    ::close(fd);
    const int port = unused_port();
    for (const std::string& file : {std::string("/nonexistent/ca.pem"), std::string(tmpl)}) {
        for (Tls mode : {Tls::implicit, Tls::starttls}) {
            SCOPED_TRACE(file);
            std::string err = error_text([&] { Connection c("127.0.0.1", port, {mode, file}); });
            EXPECT_EQ(err.rfind("Die Zertifikatsdatei " + file, 0), 0u) << err;
        }
    }
    ::unlink(tmpl);
}

// TLS asked for, but the server does not get there: the account never logs in (the password
// would go out in clear text), and the text says what failed.
TEST(ImapClient, TlsThatCannotBeEstablishedNeverSendsTheLogin) {
    const std::string no_tls = "Spricht der Server an diesem Port TLS?";
    struct Case {
        const char* name;
        const char* location_scheme;
        const char* tls;
        std::function<void(FakeServer&)> script;
        std::string expect;
    };
    const Case cases[] = {
        {"plain server, imaps", "imaps", "",
         [](FakeServer& s) {
             s.send(greeting);
             s.bytes(1 << 20);
         },
         no_tls},
        {"no STARTTLS offered", "imap", "starttls",
         [](FakeServer& s) {
             s.send("* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n");
             s.bytes(1 << 20);
         },
         "der Server bietet kein STARTTLS an."},
        {"capabilities asked, STARTTLS refused", "imap", "starttls",
         [](FakeServer& s) {
             s.send("* OK ready\r\n");
             std::string l = s.line();  // CAPABILITY
             s.send("* CAPABILITY IMAP4rev1 STARTTLS\r\n" + FakeServer::tag_of(l) + " OK\r\n");
             l = s.line();  // STARTTLS
             s.send(FakeServer::tag_of(l) + " NO not now\r\n");
             s.bytes(1 << 20);
         },
         "der Server lehnt STARTTLS ab: not now"},
        {"answer injected after the OK", "imap", "starttls",
         [](FakeServer& s) {
             s.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
             std::string l = s.line();
             s.send(FakeServer::tag_of(l) + " OK go\r\n* OK [CAPABILITY IMAP4rev1] forged\r\n");
             s.bytes(1 << 20);
         },
         "der Server sandte nach STARTTLS unverschlüsselte Daten."},
        {"plain after STARTTLS", "imap", "starttls",
         [](FakeServer& s) {
             s.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
             std::string l = s.line();
             s.send(FakeServer::tag_of(l) + " OK go\r\n");
             s.bytes(5);  // the head of the handshake's first record
             s.send("* BAD what is this\r\n");
             s.bytes(1 << 20);
         },
         no_tls},
        {"logged in before STARTTLS", "imap", "starttls",
         [](FakeServer& s) {
             s.send("* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n");
             s.bytes(1 << 20);
         },
         "(PREAUTH)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        StoreConfig store;
        store.name = "Server";
        store.location =
            std::string(c.location_scheme) + "://anna@127.0.0.1:" + std::to_string(server.port);
        store.password = "geheim";
        store.tls = c.tls;
        // The store keeps its place; looking into it gives the reason.
        std::string err = error_text([&] {
            Application::with_stores({store}).GetNamespace("MAPI").Folders(1L).Folders().Count();
        });
        server.join();  // the client has closed: the server saw all it sent
        const std::string& received = server.received;
        EXPECT_EQ(err.rfind("Keine sichere Verbindung zum IMAP-Server 127.0.0.1:", 0), 0u) << err;
        EXPECT_NE(err.find(c.expect), std::string::npos) << err;
        EXPECT_EQ(received.find("LOGIN"), std::string::npos) << received;
        EXPECT_EQ(received.find("geheim"), std::string::npos) << received;
    }
}

// A server that never answers the handshake: the wait ends with the connection's timeout.
TEST(ImapClient, SilentServerDuringTheHandshakeTimesOut) {
    const std::pair<Tls, std::function<void(FakeServer&)>> cases[] = {
        {Tls::implicit, [](FakeServer& s) { s.bytes(1 << 20); }},
        {Tls::starttls,
         [](FakeServer& s) {
             s.send("* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n");
             std::string l = s.line();
             s.send(FakeServer::tag_of(l) + " OK go\r\n");
             s.bytes(1 << 20);
         }},
    };
    for (const auto& [mode, script] : cases) {
        SCOPED_TRACE(mode == Tls::implicit ? "implicit" : "starttls");
        FakeServer server(script);
        auto start = std::chrono::steady_clock::now();
        std::string err = error_text([&] {
            Connection c("127.0.0.1", server.port, {mode, ""}, 300);
        });
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_NE(err.find("keine Antwort beim Aufbau der Verschlüsselung"), std::string::npos)
            << err;
        EXPECT_GE(waited, std::chrono::milliseconds(250));
        EXPECT_LT(waited, std::chrono::seconds(5));
    }
}

}  // namespace
}  // namespace morvo::outlook::imap
