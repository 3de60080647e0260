/*
 * VogRCFile.java - the crypter's per-host password store.
 *
 *   VogRCFile <trace level> vogrc_write   stdin: frame host; frame password
 *   VogRCFile <trace level> vogrc_read    stdin: frame host; frame (empty)
 *                                         stdout: frame with the password
 *                                         (empty when none is stored)
 *
 * The passwords live in ".vogrc" in the user's home directory, encrypted
 * with AES-GCM under a random key kept in ".vogrc.key" beside it; both
 * files have mode 0600 and are replaced by writing a temporary file and
 * renaming it.  A password file that cannot be decrypted is refused, never
 * overwritten.
 */
package com.marvolent.cm.util;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.DataInputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.security.SecureRandom;
import java.util.Arrays;
import java.util.Set;
import java.util.TreeMap;
import javax.crypto.Cipher;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public final class VogRCFile {
    static final byte[] MAGIC = "VRC1".getBytes(StandardCharsets.US_ASCII);
    static final int IV_LENGTH = 12;
    static final int KEY_LENGTH = 32;
    static final int VALUE_MAX = 1024;

    private VogRCFile() {
    }

    public static void main(String[] args) {
        String command = args.length > 1 ? args[1] : "";
        OutputStream out = Frames.out();
        try {
            InputStream in = Frames.in();
            Path home = Paths.get(System.getProperty("user.home"));
            switch (command) {
            case "vogrc_write":
                write(home, in, Frames.tracing(args));
                break;
            case "vogrc_read":
                read(home, in, out);
                break;
            default:
                throw new IllegalArgumentException("unknown command '" + command + "'");
            }
        } catch (Exception e) {
            if (command.equals("vogrc_read")) {
                Frames.fail(out, "VogRCFile", e);
            } else {
                System.err.println("VogRCFile: " + e.getClass().getSimpleName() + ": " + e.getMessage());
            }
            System.exit(1);
        }
    }

    static void write(Path home, InputStream in, boolean trace) throws Exception {
        String host = new String(Frames.need(in, VALUE_MAX, "host"), StandardCharsets.UTF_8);
        byte[] password = Frames.need(in, VALUE_MAX, "password");
        TreeMap<String, byte[]> table = load(home);
        table.put(host, password);
        byte[] key = key(home, true);
        byte[] plain = encode(table);
        try {
            byte[] iv = new byte[IV_LENGTH];
            new SecureRandom().nextBytes(iv);
            Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
            c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new GCMParameterSpec(128, iv));
            c.updateAAD(MAGIC);
            byte[] sealed = c.doFinal(plain);
            ByteArrayOutputStream image = new ByteArrayOutputStream();
            image.write(MAGIC);
            image.write(iv);
            image.write(sealed);
            replace(home.resolve(".vogrc"), image.toByteArray());
        } finally {
            Frames.wipe(plain);
            Frames.wipe(key);
            for (byte[] p : table.values())
                Frames.wipe(p);
        }
        if (trace)
            System.err.println("VogRCFile: password stored for host '" + host + "'");
    }

    static void read(Path home, InputStream in, OutputStream out) throws Exception {
        String host = new String(Frames.need(in, VALUE_MAX, "host"), StandardCharsets.UTF_8);
        Frames.need(in, VALUE_MAX, "password");
        TreeMap<String, byte[]> table = load(home);
        byte[] password = table.get(host);
        Frames.write(out, password != null ? password : new byte[0]);
        for (byte[] p : table.values())
            Frames.wipe(p);
    }

    /* The stored table; empty when there is no password file yet. */
    static TreeMap<String, byte[]> load(Path home) throws Exception {
        TreeMap<String, byte[]> table = new TreeMap<>();
        Path file = home.resolve(".vogrc");
        if (!Files.exists(file, LinkOption.NOFOLLOW_LINKS))
            return table;
        byte[] image = Files.readAllBytes(file);
        if (image.length < MAGIC.length + IV_LENGTH || !Arrays.equals(Arrays.copyOf(image, MAGIC.length), MAGIC))
            throw new IOException(file + " is not a password file");
        byte[] key = key(home, false);
        byte[] plain;
        try {
            Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
            c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"),
                   new GCMParameterSpec(128, image, MAGIC.length, IV_LENGTH));
            c.updateAAD(MAGIC);
            plain = c.doFinal(image, MAGIC.length + IV_LENGTH, image.length - MAGIC.length - IV_LENGTH);
        } catch (java.security.GeneralSecurityException e) {
            throw new IOException(file + " cannot be decrypted with " + home.resolve(".vogrc.key"));
        } finally {
            Frames.wipe(key);
        }
        try (DataInputStream d = new DataInputStream(new ByteArrayInputStream(plain))) {
            int n = d.readInt();
            for (int i = 0; i < n; i++) {
                byte[] h = new byte[d.readUnsignedShort()];
                d.readFully(h);
                byte[] p = new byte[d.readUnsignedShort()];
                d.readFully(p);
                table.put(new String(h, StandardCharsets.UTF_8), p);
            }
        } finally {
            Frames.wipe(plain);
        }
        return table;
    }

    static byte[] encode(TreeMap<String, byte[]> table) throws IOException {
        ByteArrayOutputStream b = new ByteArrayOutputStream();
        DataOutputStream d = new DataOutputStream(b);
        d.writeInt(table.size());
        for (var e : table.entrySet()) {
            byte[] h = e.getKey().getBytes(StandardCharsets.UTF_8);
            d.writeShort(h.length);
            d.write(h);
            d.writeShort(e.getValue().length);
            d.write(e.getValue());
        }
        d.flush();
        return b.toByteArray();
    }

    /* The file key; made when create is set and there is none. */
    static byte[] key(Path home, boolean create) throws IOException {
        Path file = home.resolve(".vogrc.key");
        if (!Files.exists(file, LinkOption.NOFOLLOW_LINKS)) {
            if (!create)
                throw new IOException(file + " is missing");
            byte[] key = new byte[KEY_LENGTH];
            new SecureRandom().nextBytes(key);
            replace(file, key);
            return key;
        }
        Set<PosixFilePermission> perms = Files.getPosixFilePermissions(file, LinkOption.NOFOLLOW_LINKS);
        for (PosixFilePermission p : perms) {
            if (p != PosixFilePermission.OWNER_READ && p != PosixFilePermission.OWNER_WRITE)
                throw new IOException(file + " must be readable and writable by its owner only");
        }
        byte[] key = Files.readAllBytes(file);
        if (key.length != KEY_LENGTH)
            throw new IOException(file + " is not a key");
        return key;
    }

    /* Writes a temporary file of mode 0600 beside target, then renames it. */
    static void replace(Path target, byte[] data) throws IOException {
        Path temp = Files.createTempFile(target.getParent(), target.getFileName().toString(), ".tmp",
                                         PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------")));
        try {
            try (FileChannel ch = FileChannel.open(temp, StandardOpenOption.WRITE)) {
                java.nio.ByteBuffer b = java.nio.ByteBuffer.wrap(data);
                while (b.hasRemaining())
                    ch.write(b);
                ch.force(true);
            }
            Files.move(temp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
        } finally {
            Files.deleteIfExists(temp);
        }
    }
}
