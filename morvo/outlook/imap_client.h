#pragma once

// A small, strict IMAP4rev1 client over TCP, plain or TLS (from the first byte, or after
// STARTTLS): one command at a time, or several sent back to back and their answers read in
// turn (pipelining), responses parsed into values (atoms, strings, literals, lists). Only what the
// mail binding needs: LOGIN, LIST, SELECT, UID SEARCH/FETCH/STORE/EXPUNGE and APPEND.
//
// Every failure throws platform::Error (e_fail) whose description says what happened: the
// connection was refused, no secure connection came about (and why), the login was rejected,
// the server dropped the connection, or the server answered NO/BAD to a command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace morvo::outlook::imap {

// How a connection is secured: not at all, TLS from the first byte (imaps://, port 993), or
// plain until the STARTTLS command, which the server must offer. With TLS the certificate is
// checked against the trusted CAs and the host name.
enum class Tls { none, implicit, starttls };

struct TlsSettings {
    Tls mode = Tls::none;
    std::string ca_file;  // PEM; "" = the system's CAs
};

// Where an account lives. Parsed from "imap://user:password@host:port" (password optional).
struct Account {
    std::string host = "127.0.0.1";
    int port = 143;
    TlsSettings tls;  // "imaps://" means Tls::implicit
    std::string user;
    std::string password;
    std::string password_command;  // run by /bin/sh when no password is given; first line used
};

// Parses an imap:// or imaps:// location; throws platform::Error for anything else.
Account parse_location(std::string_view location);
bool is_imap_location(std::string_view location);
// Applies a profile's TLS setting: "" keeps what the location says, "starttls" asks for
// STARTTLS on an imap:// location, "off" confirms a plain one. Anything else, or a setting that
// contradicts imaps://, throws.
void apply_tls_setting(Account& account, std::string_view setting);

// One value of a response: an atom (also numbers and NIL), a string (quoted or literal) or a
// parenthesised list.
struct Value {
    enum class Kind { atom, string, list };
    Kind kind = Kind::atom;
    std::string text;
    std::vector<Value> items;

    bool is_atom(std::string_view a) const;  // case-insensitive
    bool is_nil() const { return is_atom("NIL"); }
};

// One response line (with its literals): the tag ("*" or "+" or the command's tag) and the
// values after it. For status responses (OK/NO/BAD/BYE/PREAUTH) `status` holds that word and
// `text` the rest of the line, response code included.
struct Response {
    std::string tag;
    std::vector<Value> values;
    std::string status;
    std::string text;
};

// A piece of a command: plain text, or bytes sent as a literal.
struct Piece {
    bool literal = false;
    std::string bytes;
};

// Quotes a string for a command (quoted form; literals are used for anything with CR/LF or
// 8-bit bytes).
std::vector<Piece> astring(std::string_view s);

class TlsChannel;

class Connection {
  public:
    // Connects, secures the connection as asked and reads the greeting (no login). timeout_ms
    // bounds every wait for the server, the TLS handshake included.
    Connection(const std::string& host, int port, const TlsSettings& tls = {},
               int timeout_ms = 60000);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one command and reads up to its tagged answer; untagged responses are returned.
    // A NO or BAD answer throws (description: what + the server's text).
    struct Result {
        std::vector<Response> untagged;
        std::string text;  // of the tagged OK
    };
    Result command(const std::vector<Piece>& pieces, const std::string& what);
    Result command(std::string_view text, const std::string& what) {
        return command(std::vector<Piece>{{false, std::string(text)}}, what);
    }
    // The same, handing each untagged response to `each` as it comes instead of keeping them
    // all (for answers too big to hold whole); returns the text of the tagged OK.
    std::string command(std::string_view text, const std::string& what,
                        const std::function<void(Response&)>& each);

    // Pipelining: true when the command can be sent without waiting for the server, i.e. every
    // literal in it may go non-synchronising (LITERAL+, or LITERAL- up to 4096 bytes).
    bool can_send_at_once(const std::vector<Piece>& pieces) const;
    // Sends such a command and returns its tag; its answer is read by wait().
    std::string send(const std::vector<Piece>& pieces);
    // Reads up to the tagged answer of a sent command (untagged responses go to `untagged`
    // when given) and returns it whatever its status; a dropped connection or BYE throws.
    Response wait(const std::string& tag, std::vector<Response>* untagged = nullptr);
    // As wait(), handing each untagged response to `each` as it comes instead of keeping them
    // all: for answers too big to hold whole.
    Response wait(const std::string& tag, const std::function<void(Response&)>& each);

    void login(const std::string& user, const std::string& password);
    const std::vector<std::string>& capabilities() const { return caps_; }
    bool has_capability(std::string_view cap) const;
    // False once the connection failed; every later command fails at once.
    bool usable() const { return fd_ >= 0; }
    const std::string& peer() const { return peer_; }

  private:
    Response read_response();
    // The text of a tagged OK; NO or BAD throw, saying what was asked.
    std::string answered(const Response& r, const std::string& what);
    Value read_value(int depth);
    std::string read_line_rest();
    int peek();
    int get();
    void fill();
    void send_all(std::string_view bytes);
    bool non_sync_literal(std::size_t size) const;
    std::string literal_prefix(std::size_t size) const;
    [[noreturn]] void lost(const std::string& why);
    void parse_capabilities(const std::string& text);
    void refresh_capabilities();
    void start_tls(std::unique_ptr<TlsChannel> channel, const std::string& host, int timeout_ms,
                   bool preauth);

    int fd_ = -1;
    std::unique_ptr<TlsChannel> tls_;
    std::string peer_;
    std::string buf_;
    std::size_t pos_ = 0;
    unsigned long next_tag_ = 0;
    std::vector<std::string> caps_;
    std::vector<Response> early_;  // tagged answers read while waiting for another tag
};

}  // namespace morvo::outlook::imap
