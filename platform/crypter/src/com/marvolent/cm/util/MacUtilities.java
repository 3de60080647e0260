/*
 * MacUtilities.java - the crypter of signed messages, kept running by the
 * library for many requests, one process for creating and one for reading.
 *
 *   MacUtilities -m   per request <- key; text          -> the signed text
 *   MacUtilities -r   per request <- key; signed text; max value (decimal)
 *                                 -> the text
 *
 * The signed text is the text in base64, ":" and the HMAC-SHA-256 of the
 * text under the key in hexadecimal: printable bytes only, so that the
 * library's scramble of a created text (reversal, then each byte combined
 * with the byte at a third of the length unless that gives a byte below
 * 32) can be undone.  "-r" undoes the scramble and refuses a text whose
 * signature does not match or that is longer than the max value; a refusal
 * is an error text in place of the answer, and the process ends.  End of
 * input ends the process.
 */
package com.marvolent.cm.util;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.util.Base64;
import java.util.HexFormat;
import javax.crypto.Mac;
import javax.crypto.spec.SecretKeySpec;

public final class MacUtilities {
    static final int KEY_MAX = 1024;

    private MacUtilities() {
    }

    public static void main(String[] args) {
        OutputStream out = Frames.out();
        try {
            String mode = args.length > 0 ? args[0] : "";
            if (!mode.equals("-m") && !mode.equals("-r"))
                throw new IllegalArgumentException("unknown mode '" + mode + "'");
            InputStream in = Frames.in();
            for (;;) {
                byte[] key = Frames.read(in, KEY_MAX);
                if (key == null)
                    return;
                if (mode.equals("-m"))
                    Frames.write(out, sign(key, Frames.need(in, Frames.MAX, "text")));
                else
                    Frames.write(out, check(key, Frames.need(in, Frames.MAX, "signed text"),
                                            Frames.need(in, 32, "max value")));
                Frames.wipe(key);
            }
        } catch (Exception e) {
            Frames.fail(out, "MacUtilities", e);
            System.exit(1);
        }
    }

    static byte[] mac(byte[] key, byte[] text) throws Exception {
        if (key.length == 0)
            throw new IOException("empty key");
        Mac mac = Mac.getInstance("HmacSHA256");
        mac.init(new SecretKeySpec(key, "HmacSHA256"));
        return mac.doFinal(text);
    }

    static byte[] sign(byte[] key, byte[] text) throws Exception {
        String signed = Base64.getEncoder().encodeToString(text) + ":" + HexFormat.of().formatHex(mac(key, text));
        return signed.getBytes(StandardCharsets.US_ASCII);
    }

    static byte[] check(byte[] key, byte[] scrambled, byte[] maxText) throws Exception {
        long max = Long.parseUnsignedLong(new String(maxText, StandardCharsets.US_ASCII).trim());
        String signed = new String(unscramble(scrambled), StandardCharsets.US_ASCII);
        int colon = signed.lastIndexOf(':');
        if (colon < 0)
            throw new IOException("not a signed text");
        byte[] text;
        byte[] signature;
        try {
            text = Base64.getDecoder().decode(signed.substring(0, colon));
            signature = HexFormat.of().parseHex(signed.substring(colon + 1));
        } catch (IllegalArgumentException e) {
            throw new IOException("not a signed text");
        }
        if (!MessageDigest.isEqual(signature, mac(key, text)))
            throw new IOException("signature does not match");
        if (Long.compareUnsigned(text.length, max) > 0)
            throw new IOException("text of " + text.length + " bytes exceeds the max value " + Long.toUnsignedString(max));
        return text;
    }

    /* Undoes the library's scramble of a text whose bytes were all 32 or
     * above: the byte at a third of the length kept its value, and a byte
     * was combined with it only when that gave 32 or above. */
    static byte[] unscramble(byte[] c) {
        int n = c.length;
        byte[] plain = new byte[n];
        if (n == 0)
            return plain;
        int m = c[n / 3] & 0xff;
        for (int i = 0; i < n; i++) {
            int b = c[i] & 0xff;
            int x = b ^ m;
            /* b itself when it is below 32 or when the other candidate is */
            plain[n - 1 - i] = (byte) (b < 32 || x < 32 ? b : x);
        }
        return plain;
    }
}
