/*
 * vog_unzip - the installation's decompressor: a gzip stream on standard
 * input, decompressed to standard output.
 *
 * The load driver runs it as "vog_unzip < dump > file" and loads the file
 * only after an exit status 0.  Where its output is read as it comes (a
 * pipe), the last piece of output is held back until the whole input has
 * been read and every member's check sum has been verified; on any error it
 * is never written, so a reader sees a stream without its end.  Exit status
 * 0, or 1 with a message on standard error (corrupt or truncated stream,
 * read or write error).
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <zlib.h>

namespace {

const size_t CHUNK = 64 * 1024;

int fail(const char *what)
{
    std::fprintf(stderr, "vog_unzip: %s\n", what);
    return 1;
}

bool write_all(const unsigned char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

/* Inflates standard input; output goes through `held`, of which all but
 * the newest piece is written. */
int unzip()
{
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return fail("cannot initialise the decompressor");

    static unsigned char in[CHUNK], out[CHUNK];
    std::string held;               /* the newest output, not yet written */
    bool in_member = false;         /* a member has begun and not ended */
    bool any_member = false;
    int rc = 0;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, in, sizeof in);
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = fail("read error on standard input");
            break;
        }
        if (n == 0) break;
        zs.next_in = in;
        zs.avail_in = (uInt)n;
        while (zs.avail_in > 0 && rc == 0) {
            if (!in_member) {
                in_member = true;
                any_member = true;
            }
            zs.next_out = out;
            zs.avail_out = sizeof out;
            int z = inflate(&zs, Z_NO_FLUSH);
            if (z != Z_OK && z != Z_STREAM_END) {    /* no progress with input and room is an error too */
                rc = fail(z == Z_DATA_ERROR ? "corrupt input stream" : "decompression failed");
                break;
            }
            size_t got = sizeof out - zs.avail_out;
            if (got > 0) {
                if (!held.empty() && !write_all((const unsigned char *)held.data(), held.size())) {
                    rc = fail("write error on standard output");
                    break;
                }
                held.assign((const char *)out, got);
            }
            if (z == Z_STREAM_END) {
                in_member = false;      /* check sum verified; another member may follow */
                if (inflateReset(&zs) != Z_OK) rc = fail("decompression failed");
            }
        }
        if (rc) break;
    }
    inflateEnd(&zs);
    if (rc) return rc;
    if (!any_member) return fail("empty input stream");
    if (in_member) return fail("truncated input stream");
    if (!held.empty() && !write_all((const unsigned char *)held.data(), held.size()))
        return fail("write error on standard output");
    return 0;
}

} // namespace

int main(int argc, char **)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: vog_unzip < compressed > plain\n");
        return 2;
    }
    return unzip();
}
