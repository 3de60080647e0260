/*
 * TNNP.java - the crypter's key commands: "makekey" answers a fresh key
 * pair for key agreement (X25519; public key in X.509 form, private key in
 * PKCS#8 form, each well below 1024 bytes).
 *
 *   TNNP <trace level> makekey   -> frame: public key; frame: private key
 */
package com.marvolent.cm.util;

import java.io.InputStream;
import java.io.OutputStream;
import java.security.KeyPair;
import java.security.KeyPairGenerator;

public final class TNNP {
    static final int KEY_MAX = 1024;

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
}
