/*
 * TNNP.java - the crypter's key commands.
 *
 *   TNNP <trace level> makekey   -> frame: public key; frame: private key
 *   TNNP <trace level> encrypt   <- own public key; own private key; the
 *                                   server's public key; the text
 *                                -> the encrypted text
 *   TNNP <trace level> decrypt   <- own public key; own private key; the
 *                                   client's public key; the encrypted text
 *                                -> the text
 *
 * Keys are X25519 key pairs (public key in X.509 form, private key in
 * PKCS#8 form, each well below 1024 bytes).  The two sides agree on a
 * secret from one's private and the other's public key; the AES-256 key is
 * HMAC-SHA-256 of a label and both public keys (client's first) under that
 * secret.  The encrypted text is a random 12-byte IV followed by the
 * AES-GCM cipher text and its 16-byte tag, at most 1024 bytes in all, so a
 * text of at most 996 bytes can be encrypted.
 */
package com.marvolent.cm.util;

import java.io.IOException;
import java.io.InputStream;
import java.io.OutputStream;
import java.nio.charset.StandardCharsets;
import java.security.KeyFactory;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.PrivateKey;
import java.security.PublicKey;
import java.security.SecureRandom;
import java.security.spec.PKCS8EncodedKeySpec;
import java.security.spec.X509EncodedKeySpec;
import javax.crypto.Cipher;
import javax.crypto.KeyAgreement;
import javax.crypto.Mac;
import javax.crypto.spec.GCMParameterSpec;
import javax.crypto.spec.SecretKeySpec;

public final class TNNP {
    static final int KEY_MAX = 1024;
    static final int TEXT_MAX = 1024;
    static final int IV_LENGTH = 12;
    static final int TAG_LENGTH = 16;
    static final byte[] LABEL = "TNNP password exchange".getBytes(StandardCharsets.US_ASCII);

    private TNNP() {
    }

    public static void main(String[] args) {
        OutputStream out = Frames.out();
        try {
            String command = args.length > 1 ? args[1] : "";
            switch (command) {
            case "makekey":
                makekey(out);
                break;
            case "encrypt":
                exchange(Frames.in(), out, true);
                break;
            case "decrypt":
                exchange(Frames.in(), out, false);
                break;
            default:
                throw new IllegalArgumentException("unknown command '" + command + "'");
            }
        } catch (Exception e) {
            Frames.fail(out, "TNNP", e);
            System.exit(1);
        }
    }

    static void makekey(OutputStream out) throws Exception {
        KeyPair pair = KeyPairGenerator.getInstance("X25519").generateKeyPair();
        byte[] pub = pair.getPublic().getEncoded();
        byte[] priv = pair.getPrivate().getEncoded();
        try {
            Frames.write(out, pub);
            Frames.write(out, priv);
        } finally {
            Frames.wipe(priv);
        }
    }

    static void exchange(InputStream in, OutputStream out, boolean encrypt) throws Exception {
        byte[] ownPublic = Frames.need(in, KEY_MAX, "own public key");
        byte[] ownPrivate = Frames.need(in, KEY_MAX, "own private key");
        byte[] peerPublic = Frames.need(in, KEY_MAX, "other side's public key");
        byte[] text = Frames.need(in, TEXT_MAX, encrypt ? "text" : "encrypted text");
        byte[] key = null;
        byte[] result = null;
        try {
            key = encrypt ? sessionKey(ownPrivate, peerPublic, ownPublic, peerPublic)
                          : sessionKey(ownPrivate, peerPublic, peerPublic, ownPublic);
            Cipher c = Cipher.getInstance("AES/GCM/NoPadding");
            if (encrypt) {
                if (text.length > TEXT_MAX - IV_LENGTH - TAG_LENGTH)
                    throw new IOException("text of " + text.length + " bytes is too long to encrypt");
                byte[] iv = new byte[IV_LENGTH];
                new SecureRandom().nextBytes(iv);
                c.init(Cipher.ENCRYPT_MODE, new SecretKeySpec(key, "AES"), new GCMParameterSpec(128, iv));
                byte[] sealed = c.doFinal(text);
                result = new byte[IV_LENGTH + sealed.length];
                System.arraycopy(iv, 0, result, 0, IV_LENGTH);
                System.arraycopy(sealed, 0, result, IV_LENGTH, sealed.length);
            } else {
                if (text.length < IV_LENGTH + TAG_LENGTH)
                    throw new IOException("encrypted text of " + text.length + " bytes is too short");
                c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(key, "AES"), new GCMParameterSpec(128, text, 0, IV_LENGTH));
                result = c.doFinal(text, IV_LENGTH, text.length - IV_LENGTH);
            }
            Frames.write(out, result);
        } finally {
            Frames.wipe(ownPrivate);
            Frames.wipe(key);
            Frames.wipe(text);
            Frames.wipe(result);
        }
    }

    /* The AES key of one exchange between a client and a server. */
    static byte[] sessionKey(byte[] ownPrivate, byte[] peerPublic, byte[] clientPublic, byte[] serverPublic)
        throws Exception {
        KeyFactory f = KeyFactory.getInstance("X25519");
        PrivateKey priv = f.generatePrivate(new PKCS8EncodedKeySpec(ownPrivate));
        PublicKey pub = f.generatePublic(new X509EncodedKeySpec(peerPublic));
        KeyAgreement agreement = KeyAgreement.getInstance("X25519");
        agreement.init(priv);
        agreement.doPhase(pub, true);
        byte[] secret = agreement.generateSecret();
        try {
            Mac mac = Mac.getInstance("HmacSHA256");
            mac.init(new SecretKeySpec(secret, "HmacSHA256"));
            mac.update(LABEL);
            mac.update(clientPublic);
            mac.update(serverPublic);
            return mac.doFinal();
        } finally {
            Frames.wipe(secret);
        }
    }
}
