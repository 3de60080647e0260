/*
 * Frames.java - the pipe frames the crypter classes speak with the library:
 * five ASCII decimal digits with the body length, then the body.  A failure
 * is reported on the answer stream as a text that does not begin with a
 * digit, which the library shows on its standard error.
 */
package com.marvolent.cm.util;

import java.io.BufferedOutputStream;
import java.io.EOFException;
import java.io.FileDescriptor;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

final class Frames {
    static final int MAX = 99999;

    private Frames() {
    }

    static InputStream in() {
        return new FileInputStream(FileDescriptor.in);
    }

    static OutputStream out() {
        return new BufferedOutputStream(new FileOutputStream(FileDescriptor.out));
    }

    /* Up to n bytes, fewer only at end of input (plain reads: a pipe
     * cannot be positioned). */
    static byte[] readUpTo(InputStream in, int n) throws IOException {
        byte[] b = new byte[n];
        int got = 0;
        while (got < n) {
            int r = in.read(b, got, n - got);
            if (r < 0)
                break;
            got += r;
        }
        return got == n ? b : Arrays.copyOf(b, got);
    }

    /* One frame of at most max bytes; null at end of input before a header. */
    static byte[] read(InputStream in, int max) throws IOException {
        byte[] header = readUpTo(in, 5);
        if (header.length == 0)
            return null;
        if (header.length < 5)
            throw new EOFException("input ended inside a frame header");
        int n = 0;
        for (byte b : header) {
            if (b < '0' || b > '9')
                throw new IOException("frame header is not a length");
            n = n * 10 + (b - '0');
        }
        if (n > max)
            throw new IOException("frame of " + n + " bytes is longer than " + max);
        byte[] body = readUpTo(in, n);
        if (body.length < n)
            throw new EOFException("input ended inside a frame");
        return body;
    }

    /* One frame that must be there. */
    static byte[] need(InputStream in, int max, String what) throws IOException {
        byte[] body = read(in, max);
        if (body == null)
            throw new EOFException("input ended before the " + what);
        return body;
    }

    static void write(OutputStream out, byte[] body) throws IOException {
        if (body.length > MAX)
            throw new IOException("answer of " + body.length + " bytes is too long for a frame");
        out.write(String.format("%05d", body.length).getBytes(StandardCharsets.US_ASCII));
        out.write(body);
        out.flush();
    }

    /* The error text in place of a frame; it must not begin with a digit. */
    static void fail(OutputStream out, String who, Exception e) {
        String text = who + ": " + e.getClass().getSimpleName() + ": " + e.getMessage();
        try {
            out.write(text.getBytes(StandardCharsets.UTF_8));
            out.flush();
        } catch (IOException ignored) {
            /* nobody is listening any more */
        }
    }

    static void wipe(byte[] b) {
        if (b != null)
            Arrays.fill(b, (byte) 0);
    }

    static boolean tracing(String[] args) {
        return args.length > 0 && !args[0].equals("0");
    }
}
