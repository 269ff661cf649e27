// File mode: the composed message written into the output file, exactly as
// SMTP DATA would carry it (without the final "."). The way the message
// reaches the file is chosen from what the system shows of the file and its
// folder before anything is written (OutputWay), and so is what a failure
// leaves: a new file made beside the target takes its name only once it
// holds the whole message, so the target stays as it was; a file written in
// place is left empty rather than holding part of a message; a pipe or a
// device has passed on what was written before the failure.
#include "mail/writer.h"
#include "mail/mimeout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mail/lists.h"
#include "platform/platform.h"
#include "support/dotstuff.h"
#include "support/file.h"

namespace {

// The attachment file that is target itself, or NULL. The new file would
// take its place: the attachment the user still has would be lost.
const char *attachment_that_is(MailContext *ctx, const char *target)
{
    for (Attachment *a = att_first(ctx->attachments); a; a = att_next(a))
        if (plat_same_file(a->path, target))
            return a->path;
    return nullptr;
}

// The input file that is the output file itself, or NULL. Writing into a
// file while reading it would attach a truncated (or endlessly growing)
// copy of the message.
const char *input_that_is_output(MailContext *ctx)
{
    if (ctx->html_body && (ctx->flags & MAILF_HTML_FROM_FILE) && plat_same_file(ctx->html_body, ctx->output_file))
        return ctx->html_body;
    if (const char *a = attachment_that_is(ctx, ctx->output_file))
        return a;
    if (ctx->email_file && plat_same_file(ctx->email_file, ctx->output_file))
        return ctx->email_file;
    // The body was read already, but the file it came from is the user's
    // own text: the message must not take its place.
    if (ctx->body_file && plat_same_file(ctx->body_file, ctx->output_file))
        return ctx->body_file;
    return nullptr;
}

// Room for the name of the file made beside the target: its folder, a dot,
// its name, and a process and serial number.
const size_t kTempNameExtra = 64;

// What one read takes of the new file when it is copied into the target.
const size_t kCopyBlockSize = 64 * 1024;

// An open file as a sink that keeps the system's reason for its first
// failed write: the calls made after it, before anyone asks (the writer
// ending its part, files closed), would overwrite the reason.
struct FileSink {
    FILE *fp;
    int error = 0;
};

int file_sink(void *p, const char *text, size_t len)
{
    FileSink *file = static_cast<FileSink *>(p);
    if (fmt_file_sink(file->fp, text, len))
        return 1;
    if (!file->error)
        file->error = plat_last_error();
    return 0;
}

// Prints into the open file fp through the session's dot-stuffing choice
// for files.
struct FileOut {
    FileSink file;
    DotStuffSink stuff;
    MsgSink ms;

    FileOut(MailContext *ctx, FILE *fp) : file{fp}
    {
        if (ctx->flags & MAILF_DOT_STUFF) {
            dotstuff_init(&stuff, file_sink, &file);
            msg_sink_init(&ms, dotstuff_sink, &stuff);
        } else {
            msg_sink_init(&ms, file_sink, &file);
        }
    }

    // The writer's result (written), with what it printed flushed: or
    // MIME_FAIL_WRITE, with the system's reason in *error, when a piece
    // could not be written.
    int finish(int written, int *error)
    {
        if (written == MIME_OK && !ms.failed && (fflush(file.fp) != 0 || ferror(file.fp))) {
            file.error = plat_last_error();
            ms.failed = 1;
        }
        if (written == MIME_OK && ms.failed)
            written = MIME_FAIL_WRITE;
        if (written == MIME_FAIL_WRITE)
            *error = file.error;
        return written;
    }
};

// Lines that begin with "." are doubled in files only when asked for.
void choose_file_stuffing(MailContext *ctx)
{
    if (ctx->flags & MAILF_DOT_STUFF_FILE)
        ctx->flags |= MAILF_DOT_STUFF;
    else
        ctx->flags &= ~MAILF_DOT_STUFF;
}

// Runs write(FILE *, int *error) -> MIME_* result on a stream over a
// duplicate of fd (closed with the stream) with a large buffer, and keeps
// the first failure of writing and closing, with the system's reason in
// *error. MIME_FAIL_OPEN when no stream could be made.
template <class Write> int write_through(int fd, int *error, Write &&write)
{
    int dup = plat_dup(fd);
    FILE *fp = plat_fdopen(dup, "wb");
    if (!fp) {
        *error = plat_last_error();
        if (dup >= 0)
            plat_close(dup);
        return MIME_FAIL_OPEN;
    }
    // Large writes: the writers hand over big pieces, stdio need not copy.
    setvbuf(fp, nullptr, _IOFBF, 256 * 1024);
    int result = write(fp, error);
    if (fclose(fp) != 0 && result == MIME_OK) {
        *error = plat_last_error();
        result = MIME_FAIL_WRITE;
    }
    return result;
}

// Copies what the open file from holds, from its start, into fp. MIME_OK,
// or MIME_FAIL_WRITE with the system's reason in *error.
int copy_into(int from, FILE *fp, int *error)
{
    FileSink file{fp};
    char block[kCopyBlockSize];
    if (plat_seek(from, 0, PLAT_SEEK_SET) != 0) {
        *error = plat_last_error();
        return MIME_FAIL_WRITE;
    }
    for (;;) {
        int64_t got = plat_read(from, block, sizeof block);
        if (got <= 0) {
            if (got < 0)
                *error = plat_last_error();
            return got < 0 ? MIME_FAIL_WRITE : MIME_OK;
        }
        if (!file_sink(&file, block, static_cast<size_t>(got))) {
            *error = file.error;
            return MIME_FAIL_WRITE;
        }
    }
}

// MIME_FAIL_OPEN, with the system's reason for the failure just met in
// *error.
int open_failed(int *error)
{
    *error = plat_last_error();
    return MIME_FAIL_OPEN;
}

// A heap text freed when it goes.
struct HeapText {
    char *text = nullptr;
    ~HeapText() { free(text); }
};

// How the message reaches its target, chosen before anything is written.
enum OutputWay {
    // A pipe or a device: written through as it stands, as it cannot be
    // replaced. What went through before a failure has gone on.
    WAY_STREAM,
    // A new file beside the file the target names (a link is followed and
    // stays a link), written through the descriptor that created it and
    // given the target's name only once the writer succeeded and the file
    // was closed whole. On any failure, and on a signal that ends the
    // process while it is written (an interrupt, SIGTERM, SIGHUP, ...),
    // the new file is removed and an earlier file of that name stays as it
    // was. Once the new file has the name the run is done: a signal that
    // comes while it takes the name no longer ends it. Where the name
    // refuses the new file for a reason that writing in place need not
    // meet (a mount point, found only then), the new file is removed and
    // what it held is written into the target in place.
    WAY_REPLACE,
    // The file itself, emptied (or, in a folder that keeps its names, made)
    // and then written: for a target that is a mount point (a file bound
    // onto the name, as a container's volume is), for one in a folder that
    // keeps its names (append-only: a new file made there could be neither
    // renamed nor removed; immutable), and for a file the caller may write
    // in a folder where he may not make the new file or put it in the old
    // one's place (a shared folder such as /tmp lets him make files but not
    // replace those of others). The price: the earlier content is gone
    // from the moment the file is emptied, so a failure (a write error, an
    // unreadable attachment, an interrupt or another signal that ends the
    // run) cannot bring it back; the file is then left empty rather than
    // holding part of a message that could pass for a whole one. Other
    // names (hard links) of the file see the new content too, as with any
    // write.
    WAY_IN_PLACE,
};

// The target of one write, open and guarded: the way, the names and the
// descriptor it needs.
struct Output {
    int way = WAY_STREAM;
    HeapText file;        // WAY_REPLACE, WAY_IN_PLACE: the file the target leads to
    HeapText tmp;         // WAY_REPLACE: the new file's name
    int fd = -1;          // the open new file or target; the writer gets a duplicate
    bool tmp_made = false; // WAY_REPLACE: the new file is there under its own name
    int tmp_error = 0;    // why the new file could not be removed (0: it could)
    bool guarded = false; // the signal guard is held or set for this output
    ~Output()
    {
        if (fd >= 0)
            plat_close(fd);
    }
};

// Opens the file out->file itself (WAY_IN_PLACE): made when make is set,
// else the existing file emptied; with the signals held until the guard
// that empties it on a signal is set.
int open_in_place(Output *out, bool make, int *error)
{
    out->way = WAY_IN_PLACE;
    plat_signal_guard_hold();
    out->guarded = true;
    out->fd = plat_open(out->file.text, make ? PLAT_OPEN_CREATE_NEW : PLAT_OPEN_REWRITE);
    if (out->fd < 0 || !plat_signal_guard_set(nullptr, out->fd))
        return open_failed(error);
    return MIME_OK;
}

// Makes the new file beside out->file that is to take its name
// (WAY_REPLACE), guarded from the moment it exists: no signal may come
// between making it and guarding it.
int open_new_beside(MailContext *ctx, Output *out, int *error)
{
    out->way = WAY_REPLACE;
    size_t tmp_size = strlen(out->file.text) + kTempNameExtra;
    out->tmp.text = static_cast<char *>(malloc(tmp_size));
    if (!out->tmp.text) {
        mail_set_nomem(ctx);
        return MIME_FAIL_NOMEM;
    }
    plat_signal_guard_hold();
    out->guarded = true;
    out->fd = plat_open_temp_beside(out->file.text, out->tmp.text, tmp_size);
    if (out->fd < 0)
        return open_failed(error);
    out->tmp_made = true;
    plat_signal_guard_set(out->tmp.text, -1);
    return MIME_OK;
}

// Chooses the way to target and opens it, guarded against signals where a
// file is made or emptied. An earlier file the caller may not write is not
// replaced: writing it would have been refused. One the system shows may
// not be replaced (see plat_may_replace), or one beside which no new file
// can be made for a reason that writing in place need not meet, is written
// in place. MIME_OK, or the failure (MIME_FAIL_OPEN when no file could be
// made or opened, the system's reason in *error).
int open_output(MailContext *ctx, const char *target, Output *out, int *error)
{
    switch (plat_target_kind(target)) {
    case PLAT_TARGET_OTHER:
        return open_failed(error);
    case PLAT_TARGET_STREAM:
        out->way = WAY_STREAM;
        out->fd = plat_open_in_place(target);
        return out->fd >= 0 ? MIME_OK : open_failed(error);
    default:
        break;
    }
    int followed = plat_follow_links(target, &out->file.text);
    if (followed <= 0) {
        if (followed < 0) {
            mail_set_nomem(ctx);
            return MIME_FAIL_NOMEM;
        }
        return open_failed(error);
    }
    int writable = plat_may_write(out->file.text);
    if (writable < 0)
        return open_failed(error);
    if (plat_may_replace(out->file.text)) {
        int made = open_new_beside(ctx, out, error);
        if (made != MIME_FAIL_OPEN || !plat_error_asks_in_place(*error))
            return made;
    }
    // A new name is made in place only in a folder that keeps its names;
    // elsewhere the attempt says why it cannot be.
    return open_in_place(out, writable == 0, error);
}

// Removes the new file out->tmp; 1, or 0 with the system's reason in
// out->tmp_error.
bool remove_new_file(Output *out)
{
    if (plat_remove(out->tmp.text)) {
        out->tmp_made = false;
        return true;
    }
    out->tmp_error = plat_last_error();
    return false;
}

// Gives the complete new file (WAY_REPLACE) the target's name. Signals
// are held meanwhile: the rename can take long (the old file's blocks are
// freed), and once the name is the new file's the run is done, whatever
// comes. A name that refuses the new file for a reason that writing in
// place need not meet (a mount point, another mount) gets what the new
// file holds written into it in place (WAY_IN_PLACE); the new file is
// removed before, read on through its descriptor, so nothing of it is
// left behind whatever happens next. MIME_OK, or the failure with the
// system's reason in *error.
int take_the_name(Output *out, int *error)
{
    plat_signal_guard_hold();
    if (plat_rename(out->tmp.text, out->file.text)) {
        out->tmp_made = false;
        return MIME_OK;
    }
    *error = plat_last_error();
    if (!plat_error_asks_in_place(*error) || !remove_new_file(out))
        return MIME_FAIL_WRITE;
    int from = out->fd;
    out->fd = -1;
    int result = open_in_place(out, false, error);
    if (result == MIME_OK)
        result = write_through(out->fd, error, [from](FILE *fp, int *why) { return copy_into(from, fp, why); });
    plat_close(from);
    return result;
}

// Ends the write to out with the writer's result: a new file takes the
// target's name when the write succeeded and is removed when it did not, a
// file written in place is emptied after a failure; the guard ends. The
// result, or the failure of taking the name (the system's reason in
// *error).
int close_output(Output *out, int result, int *error)
{
    if (out->way == WAY_REPLACE && result == MIME_OK)
        result = take_the_name(out, error);
    if (result != MIME_OK && out->tmp_made)
        remove_new_file(out);
    else if (result != MIME_OK && out->way == WAY_IN_PLACE && out->fd >= 0)
        plat_truncate_fd(out->fd);
    if (out->guarded)
        plat_signal_guard_clear(result == MIME_OK ? PLAT_HELD_DROP : PLAT_HELD_DELIVER);
    return result;
}

// "Failed to open output file (<name>): <the system's reason>".
void set_open_failure(MailContext *ctx, const char *name, int error)
{
    mail_set_system_error(ctx, error, "Failed to open output file (%s)", name);
}

// Writes target through write(FILE *, int *error) -> MIME_* result, the
// way chosen for it (OutputWay) before anything is written. MIME_OK, or
// the failure with its message: the system's reason for a file that could
// not be opened (MIME_FAIL_OPEN) or written whole (MIME_FAIL_WRITE), the
// writer's own message for its failures; a new file that could not be
// removed is named after it.
template <class Write> int write_file_whole(MailContext *ctx, const char *target, Write &&write)
{
    Output out;
    int error = 0;
    int result = open_output(ctx, target, &out, &error);
    if (result == MIME_OK)
        result = write_through(out.fd, &error, write);
    result = close_output(&out, result, &error);
    if (result == MIME_FAIL_OPEN)
        set_open_failure(ctx, target, error);
    else if (result == MIME_FAIL_WRITE)
        mail_set_system_error(ctx, error, "Failed to write output file (%s)", target);
    if (out.tmp_error)
        mail_set_system_error(ctx, out.tmp_error, "%s, and its temporary file %s could not be removed",
                              mail_last_error(ctx), out.tmp.text);
    return result;
}

// Whether output may go to target: a folder, a socket or a block device of
// that name is never written or replaced. When not, the system's reason
// goes into *error.
bool replaceable_target(const char *target, int *error)
{
    if (plat_target_kind(target) != PLAT_TARGET_OTHER)
        return true;
    *error = plat_last_error();
    return false;
}

// 1 when both preset boundaries that frame attachment parts are set.
bool part_boundaries_set(const MailContext *ctx)
{
    return ctx->boundary_mixed && ctx->boundary_related;
}

} // namespace

int mime_write_to_file(MailContext *ctx)
{
    choose_file_stuffing(ctx);
    if (!ctx->output_file) {
        mail_set_errorf(ctx, "Failed to open output file");
        return MIME_FAIL_OPEN;
    }
    // Settings that cannot make a message fail before any file is made.
    if (!mime_check_message(ctx))
        return MIME_FAIL_INPUT;
    int error = 0;
    if (!replaceable_target(ctx->output_file, &error)) {
        set_open_failure(ctx, ctx->output_file, error);
        return MIME_FAIL_OPEN;
    }
    if (ctx->email_file) {
        int checked = mime_check_preconstructed(ctx);
        if (checked != MIME_OK)
            return checked;
    }
    if (const char *input = input_that_is_output(ctx)) {
        mail_set_errorf(ctx, "Output file is also an input file (%s)", input);
        return MIME_FAIL_INPUT;
    }
    return write_file_whole(ctx, ctx->output_file, [ctx](FILE *fp, int *error) {
        FileOut out(ctx, fp);
        int written = ctx->email_file ? mime_write_preconstructed(ctx, msg_printf, &out.ms)
                                      : mime_write_message(ctx, msg_printf, &out.ms);
        return out.finish(written, error);
    });
}

int mime_write_attachment_parts(MailContext *ctx, int inline_parts, FILE *out)
{
    if (!part_boundaries_set(ctx))
        return 0;
    choose_file_stuffing(ctx);
    FileOut file(ctx, out);
    int status;
    int count = mime_write_parts(ctx, inline_parts, inline_parts ? ctx->boundary_related : ctx->boundary_mixed,
                                 msg_printf, &file.ms, &status);
    int error = 0;
    if (file.finish(status, &error) == MIME_FAIL_WRITE) {
        status = MIME_FAIL_WRITE;
        mail_set_system_error(ctx, error, "Failed to write attachment parts");
    }
    return status == MIME_OK ? count : -1;
}

int mime_save_attachment_parts(MailContext *ctx, int inline_parts, const char *path)
{
    if (!part_boundaries_set(ctx))
        return 0;
    int error = 0;
    if (!replaceable_target(path, &error)) {
        set_open_failure(ctx, path, error);
        return -1;
    }
    if (const char *input = attachment_that_is(ctx, path)) {
        mail_set_errorf(ctx, "Output file is also an input file (%s)", input);
        return -1;
    }
    int count = 0;
    int result = write_file_whole(ctx, path, [&](FILE *fp, int *) {
        count = mime_write_attachment_parts(ctx, inline_parts, fp);
        // No parts, or a file that could not be opened: no file is left.
        return count > 0 ? MIME_OK : MIME_FAIL_INPUT;
    });
    if (result == MIME_OK)
        return count;
    // Nothing to write, or an attachment that could not be opened or a
    // write that failed (already reported): the result of the parts, and
    // no file is left.
    return result == MIME_FAIL_INPUT && count <= 0 ? count : -1;
}
