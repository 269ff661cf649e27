// Tests of the mail session object: creation defaults, callbacks, error
// text, accessors, the process-wide start-up, freeing a loaded session and
// the DKIM keys it registers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dkim/dkim.h"
#include "mail/delivery.h"
#include "mail/ident.h"
#include "mail/option.h"
#include "mail/sasl.h"
#include "mail/seam.h"
#include "mail/session.h"
#include "support/str.h"
#include "support/rand.h"
#include "tests/unit/helpers.h"
#include "tests/unit/keygen.h"

namespace {

// Incremented by count_trace on each call; as a namespace-scope variable it is shared by every
// test in this file.
int trace_count;
// A trace callback of the shape the MAILCB_TRACE slot takes (user pointer, int, text); it counts
// the call and answers 0.
int count_trace(void *, int, const char *)
{
    trace_count++;
    return 0;
}

// A status callback that always answers MAIL_ANSWER_QUIT; the status slot takes it, while the
// trace slot refuses it as the wrong kind.
int answer_quit(void *, int, int, const char *) { return MAIL_ANSWER_QUIT; }

// A recipient callback that answers 0 at once, without filling any of its three out-pointers.
int no_recipients(void *, int, const char **, const char **, const char **) { return 0; }

// Owns one session for a test's scope: mail_new runs in the member initialiser and mail_free in
// the destructor, so an ASSERT that leaves early still frees it; operator-> reaches the fields,
// while .ctx goes to the API calls.
struct SessionPtr {
    MailContext *ctx = mail_new();
    ~SessionPtr() { mail_free(ctx); }
    MailContext *operator->() const { return ctx; }
};

} // namespace

TEST(Session, NewSessionDefaults)
{
    SessionPtr s;
    ASSERT_NE(s.ctx, nullptr);
    EXPECT_EQ(s->line_length, 78u);
    EXPECT_EQ(s->mode, uint32_t(MAIL_MODE_SMTP));
    EXPECT_EQ(s->priority, 0);
    EXPECT_EQ(s->port, 0);
    EXPECT_EQ(s->timeout, 0);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->flags2, 0u);
    EXPECT_EQ(s->connection, nullptr);
    EXPECT_EQ(s->trace_fn, nullptr);
    EXPECT_EQ(s->recipient_fn, nullptr);
    EXPECT_EQ(s->to, nullptr);
    EXPECT_EQ(s->attachments, nullptr);
    EXPECT_EQ(s->headers, nullptr);
    EXPECT_EQ(s->from_address, nullptr);
    EXPECT_EQ(s->message_id[0], '\0');
    // The default status function ignores its arguments: even a fatal result at the data stage,
    // with a null user, gets MAIL_ANSWER_CONTINUE.
    ASSERT_EQ(s->status_fn, &mail_status_default);
    EXPECT_EQ(s->status_fn(nullptr, MAIL_STAGE_DATA, MAIL_RESULT_FATAL, "x"), MAIL_ANSWER_CONTINUE);
}

TEST(Session, CallbackSlots)
{
    SessionPtr s;
    int user = 0;
    // A stored callback answers 1 and lands with its user pointer in the fields of its own type.
    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_TRACE, count_trace, &user), 1);
    EXPECT_EQ(s->trace_fn, &count_trace);
    EXPECT_EQ(s->trace_user, &user);

    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_STATUS, answer_quit, &user), 1);
    EXPECT_EQ(s->status_fn, &answer_quit);
    // Clearing the status slot puts mail_status_default back instead of null, so a status function
    // is still there to call.
    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_STATUS, nullptr, nullptr), 1);
    EXPECT_EQ(s->status_fn, &mail_status_default);

    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_RECIPIENTS, no_recipients, &user), 1);
    EXPECT_EQ(s->recipient_fn, &no_recipients);
    // The recipients slot, unlike the status slot, goes back to null when cleared.
    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_RECIPIENTS, nullptr, nullptr), 1);
    EXPECT_EQ(s->recipient_fn, nullptr);

    // Unknown types and a function of the wrong kind store nothing.
    EXPECT_EQ(mail_set_callback(s.ctx, 4, nullptr, &user), 0);
    // Type 0 is refused even with a valid trace function.
    EXPECT_EQ(mail_set_callback(s.ctx, 0, count_trace, &user), 0);
    // A trace function offered for the status slot is refused, and the refused call leaves
    // status_fn and status_user as they were: the user stays null although &user was passed.
    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_STATUS, count_trace, &user), 0);
    EXPECT_EQ(s->status_fn, &mail_status_default);
    EXPECT_EQ(s->status_user, nullptr);
    EXPECT_EQ(mail_set_callback(s.ctx, MAILCB_TRACE, answer_quit, nullptr), 0);
    EXPECT_EQ(s->trace_fn, &count_trace);
}

TEST(Session, CredentialsComplete)
{
    // Each row gives a user, a password and whether the session counts its credentials as
    // complete: no user at all counts as complete, a user with an empty name or password does not.
    struct Case {
        const char *user, *password;
        int complete;
    } cases[] = {
        {nullptr, nullptr, 1}, {"", "secret", 0}, {"u", "", 0}, {"u", "secret", 1},
    };
    for (const Case &c : cases) {
        // A null user prints as "(none)" and a null password as empty, so every row gets a
        // readable trace label.
        SCOPED_TRACE(std::string(c.user ? c.user : "(none)") + "/" + (c.password ? c.password : ""));
        SessionPtr s;
        if (c.user) {
            // The option refuses an empty user name, so set the fields directly.
            s->user = strdup(c.user);
            // Heap copies are handed over because the session keeps the pointers themselves.
            s->password = strdup(c.password);
        }
        EXPECT_EQ(mail_credentials_complete(s.ctx), c.complete);
    }
}

TEST(Session, ErrorText)
{
    SessionPtr s;
    // A fresh session gives an empty string, not null, so EXPECT_STREQ can compare it.
    EXPECT_STREQ(mail_last_error(s.ctx), "");
    // mail_set_error takes over the heap string it is given, hence strdup for each call.
    mail_set_error(s.ctx, strdup("first"));
    EXPECT_STREQ(mail_last_error(s.ctx), "first");
    mail_set_error(s.ctx, strdup("second")); // the first copy is freed (ASan)
    EXPECT_STREQ(mail_last_error(s.ctx), "second");
    mail_set_error(s.ctx, nullptr);
    EXPECT_STREQ(mail_last_error(s.ctx), "");
    // A null session is accepted and also reads as "".
    EXPECT_STREQ(mail_last_error(nullptr), "");
    mail_set_error(nullptr, strdup("dropped")); // freed, not leaked
}

// Secrets the dialogue sent are masked in every error text and report;
// the oldest goes when one more than fit comes.
TEST(Session, ReplyMasksHideEchoedSecrets)
{
    SessionPtr s;
    std::string reported;
    // A lambda with no captures converts to the MailStatusFn pointer; it copies each reported text
    // into the std::string passed as user.
    MailStatusFn keep = [](void *user, int, int, const char *text) {
        *static_cast<std::string *>(user) = text;
        return int(MAIL_ANSWER_CONTINUE);
    };
    mail_set_callback(s.ctx, MAILCB_STATUS, keep, &reported);
    // Before any mask is added, the echoed secret passes through unchanged.
    mail_set_errorf(s.ctx, "535 you said %s", "AGJgJvQlQ1YxODQ=");
    EXPECT_STREQ(mail_last_error(s.ctx), "535 you said AGJgJvQlQ1YxODQ=");
    ASSERT_EQ(mail_add_reply_mask(s.ctx, "AGJgJvQlQ1YxODQ=", STR_SECRET_SENT), 1);
    ASSERT_EQ(mail_add_reply_mask(s.ctx, "s3cret", STR_SECRET_PASSWORD), 1);
    // Empty and null secrets answer 1 but take no slot: otherwise the slot count further down
    // would have pushed out s3cret as well.
    ASSERT_EQ(mail_add_reply_mask(s.ctx, "", STR_SECRET_SENT), 1); // nothing to mask
    ASSERT_EQ(mail_add_reply_mask(s.ctx, nullptr, STR_SECRET_PASSWORD), 1);
    mail_set_errorf(s.ctx, "535 you said %s", "AGJgJvQlQ1YxODQ=");
    EXPECT_STREQ(mail_last_error(s.ctx), "535 you said ****");
    mail_set_error(s.ctx, strdup("535 s3cret is wrong"));
    EXPECT_STREQ(mail_last_error(s.ctx), "535 **** is wrong");
    // mail_report masks the text it passes to the status callback; here the text holds only the
    // first eight characters of the sent secret, and those are masked too.
    mail_report(s.ctx, MAIL_STAGE_AUTH, MAIL_RESULT_FAILED, "535 got AGJvYgBz...");
    EXPECT_EQ(reported, "535 got ****...");
    // The password's base64 is masked too (the kind goes with the slot).
    mail_set_errorf(s.ctx, "535 you said %s", "czNjcmV0");
    EXPECT_STREQ(mail_last_error(s.ctx), "535 you said ****");
    // Worked count: the two real masks plus these five make seven, one more than
    // MAIL_REPLY_MASKS_MAX (6), so the oldest is dropped, s3cret moves to slot 0 and seven lands
    // in slot 5.
    for (const char *more : {"three", "four", "five", "six", "seven"})
        ASSERT_EQ(mail_add_reply_mask(s.ctx, more, STR_SECRET_SENT), 1);
    static_assert(MAIL_REPLY_MASKS_MAX == 6);
    // The kind moves with its text when the slots shift.
    EXPECT_STREQ(s->reply_masks[0], "s3cret");
    EXPECT_EQ(s->reply_mask_kinds[0], STR_SECRET_PASSWORD);
    EXPECT_STREQ(s->reply_masks[5], "seven");
    // After the shift, the password slot still masks the same encoded form as before.
    mail_set_errorf(s.ctx, "535 you said %s", "czNjcmV0");
    EXPECT_STREQ(mail_last_error(s.ctx), "535 you said ****");
    // Clearing nulls every slot, after which masking stops and the secret shows again.
    mail_clear_reply_masks(s.ctx);
    for (const char *mask : s->reply_masks)
        EXPECT_EQ(mask, nullptr);
    mail_set_error(s.ctx, strdup("s3cret"));
    EXPECT_STREQ(mail_last_error(s.ctx), "s3cret");
}

// What a server offered is forgotten before every EHLO; the caller's
// choices and the connection state (STARTTLS in force) stay.
TEST(Session, ClearingCapabilitiesKeepsChoicesAndState)
{
    SessionPtr s;
    // Every bit is set in both words, so the test can see exactly which groups are cleared and
    // which survive.
    s->flags = ~uint32_t(0);
    s->flags2 = ~uint32_t(0);
    mail_clear_capabilities(s.ctx);
    // Only what the server offered goes: the auth mechanism bits, DSN and ESMTP here, and SMTPUTF8
    // in flags2.
    EXPECT_EQ(s->flags & (MAILF_AUTH_MASK | MAILF_SERVER_DSN | MAILF_ESMTP), 0u);
    EXPECT_EQ(s->flags2 & MAILF2_SERVER_SMTPUTF8, 0u);
    EXPECT_EQ(s->flags & MAILF_CHOICE_MASK, uint32_t(MAILF_CHOICE_MASK));
    EXPECT_EQ(s->flags & (MAILF_CONNECTED | MAILF_STARTTLS_NOW | MAILF_DOT_STUFF),
              uint32_t(MAILF_CONNECTED | MAILF_STARTTLS_NOW | MAILF_DOT_STUFF));
    EXPECT_EQ(s->flags2 & MAILF2_CHOICE_MASK, uint32_t(MAILF2_CHOICE_MASK));
    // A null session is accepted with no effect.
    mail_clear_capabilities(nullptr);
}

// One row per mechanism ties its EHLO name to its three bits.
TEST(Session, SaslTable)
{
    // Each row ties a mechanism word to its offered bit, disabled bit and allow value; the mixed
    // case of the words shows that lookup ignores case.
    const struct {
        const char *word;
        uint32_t offered, disabled;
        int allow;
    } known[] = {
        {"CRAM-MD5", MAILF_AUTH_CRAM_MD5, MAILF_NO_CRAM_MD5, MAIL_AUTH_ALLOW_CRAM_MD5},
        {"plain", MAILF_AUTH_PLAIN, MAILF_NO_PLAIN, MAIL_AUTH_ALLOW_PLAIN},
        {"Login", MAILF_AUTH_LOGIN, MAILF_NO_LOGIN, MAIL_AUTH_ALLOW_LOGIN},
        {"OAUTHBEARER", MAILF_AUTH_OAUTHBEARER, MAILF_NO_OAUTHBEARER, MAIL_AUTH_ALLOW_OAUTHBEARER},
    };
    for (const auto &k : known) {
        SCOPED_TRACE(k.word);
        // The length is passed separately because the word is read from inside an EHLO line, which
        // is not cut at the word's end.
        const MailSaslMech *m = mail_sasl_find(k.word, strlen(k.word));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->offered, k.offered);
        EXPECT_EQ(m->disabled, k.disabled);
        EXPECT_EQ(m->allow, k.allow);
    }
    // Whole words only: a name is found by its exact length.
    for (const char *other : {"PLAI", "PLAINX", "AUTH", "", "XOAUTH2", "CRAM-MD5 "})
        EXPECT_EQ(mail_sasl_find(other, strlen(other)), nullptr) << other;
    // With length 5 only the first word of "PLAIN LOGIN" counts, and the answer is the table entry
    // itself at index 1.
    EXPECT_EQ(mail_sasl_find("PLAIN LOGIN", 5), &mail_sasl_mechs[1]);
    EXPECT_EQ(mail_sasl_find(nullptr, 0), nullptr);
    // The order of preference when several are offered.
    EXPECT_STREQ(mail_sasl_mechs[0].name, "CRAM-MD5");
    EXPECT_STREQ(mail_sasl_mechs[1].name, "PLAIN");
    EXPECT_STREQ(mail_sasl_mechs[2].name, "LOGIN");
}

TEST(Session, ExtraParts)
{
    SessionPtr s;
    // 31 is the byte count: the header (24) plus CRLF (2), an empty line (2), "x" (1) and CRLF
    // (2).
    DataBlob blob = {"Content-Type: text/plain\r\n\r\nx\r\n", 31};
    DataBlob empty = {"", 0};
    // Selector 0 fills the mixed slot and 1 the related one; the session keeps the pointer to the
    // caller's blob.
    EXPECT_EQ(mail_set_extra_part(s.ctx, &blob, 0), 1);
    EXPECT_EQ(s->extra_mixed, &blob);
    EXPECT_EQ(s->extra_related, nullptr);
    EXPECT_EQ(mail_set_extra_part(s.ctx, &blob, 1), 1);
    EXPECT_EQ(s->extra_related, &blob);
    // A blob of length 0 empties the slot instead of storing an empty part.
    EXPECT_EQ(mail_set_extra_part(s.ctx, &empty, 0), 1);
    EXPECT_EQ(s->extra_mixed, nullptr);
    // A null blob with selector 7 empties the related slot, as selector 1 would.
    EXPECT_EQ(mail_set_extra_part(s.ctx, nullptr, 7), 1);
    EXPECT_EQ(s->extra_related, nullptr);
}

TEST(Session, ConnectionInfo)
{
    SessionPtr s;
    // peer starts as "junk" to show it is overwritten with "" when there is no connection.
    char host[MAIL_HOST_TEXT_SIZE], peer[MAIL_HOST_TEXT_SIZE] = "junk";
    unsigned short port = 1;
    // port and info start with values other than 0, to show the call resets them.
    int info = -1;
    EXPECT_EQ(mail_connection_info(s.ctx, host, peer, &port, &info), 1);
    EXPECT_STREQ(host, "");
    EXPECT_STREQ(peer, "");
    EXPECT_EQ(port, 0);
    EXPECT_EQ(info, 0);

    ASSERT_EQ(mail_set_option_basic(s.ctx, MAILOPT_SERVER, "mx.example.org", "587", nullptr), 1);
    // The info bits: these three flags give 7, and with STARTTLS_NOW cleared below it falls to 5,
    // so STARTTLS_NOW contributes 2 and ESMTP with SMTPS contribute 5.
    s->flags |= MAILF_ESMTP | MAILF_STARTTLS_NOW | MAILF_SMTPS;
    EXPECT_EQ(mail_connection_info(s.ctx, host, peer, &port, &info), 1);
    EXPECT_STREQ(host, "mx.example.org");
    EXPECT_STREQ(peer, ""); // not connected (the connected peer: SmtpSession tests)
    EXPECT_EQ(port, 587);
    EXPECT_EQ(info, 7);

    s->flags &= ~uint32_t(MAILF_STARTTLS_NOW);
    // With only info asked for, the call answers 0 yet still fills info.
    EXPECT_EQ(mail_connection_info(s.ctx, nullptr, nullptr, nullptr, &info), 0);
    EXPECT_EQ(info, 5);

    // A host name longer than the buffer is cut, never written past it.
    std::string long_host(400, 'h');
    ASSERT_EQ(mail_set_option_basic(s.ctx, MAILOPT_SERVER, long_host.c_str(), "25", nullptr), 1);
    EXPECT_EQ(mail_connection_info(s.ctx, host, nullptr, nullptr, nullptr), 1);
    // The 400-character name is cut to MAIL_HOST_TEXT_SIZE - 1 characters plus the terminator.
    EXPECT_EQ(std::string(host), long_host.substr(0, MAIL_HOST_TEXT_SIZE - 1));
}

TEST(Session, GlobalInitSeedsTheGenerator)
{
    // Start-up creates the shared mutex and a generator seeded with 12345, so its first draw
    // equals that of a fresh rand_new(12345).
    EXPECT_EQ(mail_global_init(1, 12345), 1);
    ASSERT_NE(mail_global_mutex, nullptr);
    ASSERT_NE(mail_global_rand, nullptr);
    // The mutex pointer is kept to check that later start-ups reuse the same object.
    Mutex *mutex = mail_global_mutex;
    RandState *expected = rand_new(12345);
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(rand_next(mail_global_rand), rand_next(expected));
    rand_free(expected);

    // A second start-up re-seeds but keeps the one mutex; the clean-up
    // keeps both.
    EXPECT_EQ(mail_global_init(1, 777), 1);
    EXPECT_EQ(mail_global_mutex, mutex);
    expected = rand_new(777);
    EXPECT_EQ(rand_next(mail_global_rand), rand_next(expected));
    rand_free(expected);
    // Flag 0 is the clean-up: it answers 1 and leaves both the mutex and the generator in place.
    EXPECT_EQ(mail_global_init(0, 0), 1);
    EXPECT_EQ(mail_global_mutex, mutex);
    EXPECT_NE(mail_global_rand, nullptr);

    // Seed 0 means the current time: it still makes a generator.
    EXPECT_EQ(mail_global_init(1, 0), 1);
    EXPECT_NE(mail_global_rand, nullptr);
}

// The process start-up and clean-up reach the network library through the
// installed SMTP client.
namespace {
// Counters starting at zero, read after each global start-up and clean-up.
int net_starts, net_stops;
void count_start(void) { net_starts++; }
int count_stop(void)
{
    net_stops++;
    return 0;
}
} // namespace

TEST(Session, GlobalInitReachesTheNetworkLibrary)
{
    // Zero-initialised, so every hook of the table but the two set below is null.
    MailDelivery counting = {};
    counting.net_start = count_start;
    counting.net_stop = count_stop;
    // The installed table is saved and put back at the end, so later tests get it back.
    const MailDelivery *before = mail_installed_delivery();
    mail_set_delivery(&counting);
    // Start-up calls net_start once and clean-up calls net_stop once, with neither touching the
    // other counter.
    EXPECT_EQ(mail_global_init(1, 5), 1);
    EXPECT_EQ(net_starts, 1);
    EXPECT_EQ(net_stops, 0);
    EXPECT_EQ(mail_global_init(0, 0), 1);
    EXPECT_EQ(net_starts, 1);
    EXPECT_EQ(net_stops, 1);
    mail_set_delivery(before);
}

// Every owned text, list and record of a session goes with mail_free; the
// sanitizer build reports anything left behind.
TEST(Session, FreeFullyLoadedSession)
{
    // Real files in a temporary directory give the file-based options paths they can read.
    TempDir dir;
    write_file(dir.file("a.txt"), "attachment");
    write_file(dir.file("body.txt"), "line1\nline2\n");
    write_file(dir.file("page.html"), "<p>x</p>");
    write_file(dir.file("message.eml"), "From: a@b.org\r\n\r\nbody\r\n");

    // The paths are kept as strings so their c_str pointers stay valid through the option loop.
    const std::string att = dir.file("a.txt"), body = dir.file("body.txt"),
                      html = dir.file("page.html"), eml = dir.file("message.eml"),
                      out = dir.file("out.eml");

    // A raw pointer rather than SessionPtr, since the test calls mail_free itself and checks its
    // answer.
    MailContext *ctx = mail_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(mail_set_callback(ctx, MAILCB_TRACE, count_trace, nullptr), 1);
    // code is a base option, sometimes OR'd with a modifier such as MAILOPT_FROM_FILE or a
    // recipient kind, and up to four values, with unused ones null.
    struct Set {
        unsigned code;
        const char *v1, *v2, *v3, *v4;
    } sets[] = {
        {MAILOPT_FROM, "a@b.org", "Sender", nullptr, nullptr},
        {MAILOPT_RECIPIENT | MAILOPT_TO, "t@b.org", "To", "SF", nullptr},
        {MAILOPT_RECIPIENT | MAILOPT_CC, "c@b.org", "Cc", nullptr, nullptr},
        {MAILOPT_RECIPIENT | MAILOPT_BCC, "b@b.org", nullptr, nullptr, nullptr},
        {MAILOPT_SUBJECT, "Subject", nullptr, nullptr, nullptr},
        {MAILOPT_BODY | MAILOPT_FROM_FILE, body.c_str(), nullptr, nullptr, nullptr},
        {MAILOPT_BODY_HTML | MAILOPT_FROM_FILE, html.c_str(), nullptr, nullptr, nullptr},
        {MAILOPT_OUTPUT_FILE, out.c_str(), nullptr, nullptr, nullptr},
        {MAILOPT_EMAIL_FILE, eml.c_str(), nullptr, nullptr, nullptr},
        {MAILOPT_SERVER, "mx.b.org", "25", nullptr, nullptr},
        {MAILOPT_CREDENTIALS, "user", "secret", nullptr, nullptr},
        {MAILOPT_ATTACH | MAILOPT_FROM_FILE, att.c_str(), "cid", "text/plain", "Name"},
        {MAILOPT_REPLY_TO, "r@b.org", "Reply", nullptr, nullptr},
        {MAILOPT_HELO, "client.b.org", nullptr, nullptr, nullptr},
        {MAILOPT_HEADER, "X-Custom", "value", nullptr, nullptr},
        {MAILOPT_CHARSET, "utf-8", nullptr, nullptr, nullptr},
        {MAILOPT_DSN, "F", "ENVID1", nullptr, nullptr},
        {MAILOPT_RETURN_PATH, "bounce@b.org", nullptr, nullptr, nullptr},
        {MAILOPT_DELETE_HEADER, "X-Old", nullptr, nullptr, nullptr},
        {MAILOPT_TLS_CIPHERS, "secure", nullptr, nullptr, nullptr},
        {MAILOPT_TLS_PROTOCOLS, "tlsv1.3", nullptr, nullptr, nullptr},
        {MAILOPT_DKIM_DOMAIN, "b.org", nullptr, nullptr, nullptr},
        {MAILOPT_PROXY, "proxy.b.org", "1080", nullptr, nullptr},
        {MAILOPT_PROXY_AUTH, "puser", "ppass", nullptr, nullptr},
        {MAILOPT_X_MAILER, "Mailer 1.0", nullptr, nullptr, nullptr},
        {MAILOPT_MESSAGE_ID, "id@b.org", nullptr, nullptr, nullptr},
        {MAILOPT_BOUNDARIES, "m", "a", "r", nullptr},
    };
    // The ASSERT stops at the first refused option, and SCOPED_TRACE names its code.
    for (const Set &s : sets) {
        SCOPED_TRACE(s.code);
        ASSERT_EQ(mail_set_option(ctx, s.code, s.v1, s.v2, s.v3, s.v4), 1);
    }
    // An error text is added as well, so the free also covers it.
    mail_set_error(ctx, strdup("an error"));
    // mail_free answers 1 for a session and 0 for null.
    EXPECT_EQ(mail_free(ctx), 1);
    str_free_secret(nullptr);
    EXPECT_EQ(mail_free(nullptr), 0);
}

// -dkim: as the session takes it: each answer by its name, with its reason
// where the answer says to look. A domain that the mapping takes as an
// address's domain (U+3002, U+FF0E, full-width letters) is registered in
// its ASCII form; one with an empty label is left to the registry, which
// refuses it.
TEST(DkimKeyOption, AnswersByName)
{
    TempDir dir;
    const std::string key = dir.file("ed.pem"), not_key = dir.file("note.txt");
    // An ED25519 key in PEM form, next to a text file that is not a key, for the refused case.
    write_file(key, test_key_pem("ED25519"));
    write_file(not_key, "not a key\n");
    // One reason text shared by the three cases with an empty or leading empty label.
    const char *not_dns = "the domain or selector is not a DNS name (letters, digits, \"-\", \"_\", \".\"; a domain "
                          "may also be internationalised)";
    struct Case {
        std::string value;
        int answer;
        const char *registered; // the domain found afterwards
        const char *reason;     // *why, or the session's error text
    } cases[] = {
        {"b\xc3\xbc" "cher\xe3\x80\x82" "example:s:" + key, MAIL_DKIM_KEY_ADDED, "xn--bcher-kva.example", nullptr},
        {"\xef\xbd\x85\xef\xbd\x98\xef\xbc\x8e" "org:s:" + key, MAIL_DKIM_KEY_ADDED, "ex.org", nullptr},
        {"Example.COM:s:" + key, MAIL_DKIM_KEY_ADDED, "example.com", nullptr},
        {"example.com:s:" + not_key, MAIL_DKIM_KEY_REFUSED, nullptr, "not a PEM private key"},
        {"example.com:" + key, MAIL_DKIM_KEY_REFUSED, nullptr, "expected domain:selector:keyfile"},
        {"example..org:s:" + key, MAIL_DKIM_KEY_REFUSED, nullptr, not_dns},
        {".example.org:s:" + key, MAIL_DKIM_KEY_REFUSED, nullptr, not_dns},
        {"b\xc3\xbc" "cher..example:s:" + key, MAIL_DKIM_KEY_REFUSED, nullptr, not_dns},
        {"xn--.example:s:" + key, MAIL_DKIM_KEY_BAD_DOMAIN, nullptr,
         "The DKIM domain is not a valid domain: a label is not a valid IDNA label"},
        {"example.com:s:" + dir.file("gone.pem"), MAIL_DKIM_KEY_FILE_FAILED, nullptr,
         "the key file cannot be opened: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SessionPtr s;
        const char *why = nullptr;
        EXPECT_EQ(mail_dkim_add_key(s.ctx, c.value.c_str(), &why), c.answer);
        // On success the domain is found in the process-wide registry in its lower-case ASCII form
        // (for example "Example.COM" as "example.com"), and the session points at that same root.
        if (c.answer == MAIL_DKIM_KEY_ADDED) {
            EXPECT_NE(dkim_keys_find_domain(dkim_keys_root, c.registered), nullptr);
            EXPECT_EQ(s.ctx->dkim_keys, dkim_keys_root);
        } else if (c.answer == MAIL_DKIM_KEY_REFUSED) {
            EXPECT_STREQ(why, c.reason);
        } else {
            EXPECT_STREQ(mail_last_error(s.ctx), c.reason);
        }
    }
    // The registry outlives each SessionPtr, so the keys of every added case stay until
    // mail_dkim_free_keys, which leaves the root null.
    mail_dkim_free_keys();
    EXPECT_EQ(dkim_keys_root, nullptr);
}
