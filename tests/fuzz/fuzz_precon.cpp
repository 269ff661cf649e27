// Ready message files through the writer that sends them, with and
// without the generated header block: what it writes has every line ended
// by CR LF, no Bcc or Resent-Bcc field in its header (however the name is
// spelt, folded or followed by blanks), and the look at the header taken
// before the envelope finds a byte above 127 exactly when the header that
// goes out holds one. The first byte of the input chooses the mode.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fuzz.h"
#include "mail/option.h"
#include "mail/session.h"
#include "mail/writer.h"
#include "support/fmt.h"

namespace {

std::string file_path;

void remove_file(void) { unlink(file_path.c_str()); }

const char *message_file()
{
    if (file_path.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarvex-fuzz-XXXXXX";
        int fd = mkstemp(name.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        file_path = name;
        atexit(remove_file);
        mail_global_init(1, 1);
    }
    return file_path.c_str();
}

// The header of what was written: up to its first empty line.
std::string header_of(const std::string &out)
{
    if (out.compare(0, 2, "\r\n") == 0)
        return ""; // an empty header: the body begins at once
    size_t end = out.find("\r\n\r\n");
    return end == std::string::npos ? out : out.substr(0, end + 2);
}

// Whether the unfolded header holds a field of that name (blanks may stand
// before its colon).
bool has_field(const std::string &header, const char *name)
{
    size_t nlen = strlen(name);
    for (size_t at = 0; at < header.size();) {
        size_t end = header.find("\r\n", at);
        if (end == std::string::npos)
            end = header.size();
        if (header[at] != ' ' && header[at] != '\t' && end - at >= nlen) {
            bool same = true;
            for (size_t i = 0; i < nlen && same; i++)
                same = tolower(static_cast<unsigned char>(header[at + i])) == name[i];
            size_t k = at + nlen;
            while (same && k < end && (header[k] == ' ' || header[k] == '\t'))
                k++;
            if (same && k < end && header[k] == ':')
                return true;
        }
        at = end + 2;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    const uint8_t mode = data[0];
    const char *path = message_file();
    FILE *fp = fopen(path, "wb");
    FUZZ_CHECK(fp);
    FUZZ_CHECK(fwrite(data + 1, 1, size - 1, fp) == size - 1);
    FUZZ_CHECK(fclose(fp) == 0);

    MailContext *ctx = mail_new();
    FUZZ_CHECK(ctx);
    FUZZ_CHECK(mail_set_option_basic(ctx, MAILOPT_EMAIL_FILE, path, nullptr, nullptr));
    FUZZ_CHECK(mail_set_option_basic(ctx, MAILOPT_FROM, "a@example.org", nullptr, nullptr));
    FUZZ_CHECK(mail_set_option_basic(ctx, MAILOPT_RECIPIENT | MAILOPT_TO, "b@example.org", nullptr, nullptr));
    if (mode & 1)
        ctx->flags |= MAILF_RAW_HEADERS;
    if (mode & 2)
        FUZZ_CHECK(mail_set_option_basic(ctx, MAILOPT_DELETE_HEADER, "X-Gone", nullptr, nullptr));

    bool non_ascii = false;
    int checked = mime_check_preconstructed_header(ctx, &non_ascii);
    StrBuf sb{};
    MsgSink ms;
    msg_sink_init(&ms, strbuf_sink, &sb);
    int written = mime_write_preconstructed(ctx, msg_printf, &ms);
    std::string out(sb.data ? sb.data : "", sb.length);
    free(sb.data);
    FUZZ_CHECK(checked == MIME_OK || checked == MIME_FAIL_INPUT);
    FUZZ_CHECK(written == MIME_OK || written == MIME_FAIL_INPUT);
    // What the header check refuses, the writer refuses too.
    FUZZ_CHECK(checked == MIME_OK || written != MIME_OK);
    if (written == MIME_OK) {
        for (size_t i = 0; i < out.size(); i++) {
            if (out[i] == '\n')
                FUZZ_CHECK(i > 0 && out[i - 1] == '\r');
            if (out[i] == '\r')
                FUZZ_CHECK(i + 1 < out.size() && out[i + 1] == '\n');
        }
        FUZZ_CHECK(out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0);
        std::string header = header_of(out);
        FUZZ_CHECK(!has_field(header, "bcc"));
        FUZZ_CHECK(!has_field(header, "resent-bcc"));
        if (mode & 2)
            FUZZ_CHECK(!has_field(header, "x-gone"));
        bool high = false;
        for (unsigned char c : header)
            high = high || c > 0x7f;
        FUZZ_CHECK(checked != MIME_OK || high == non_ascii);
    }
    mail_free(ctx);
    return 0;
}
