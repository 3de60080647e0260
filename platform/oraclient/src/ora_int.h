/*
 * ora_int.h - what the units of the client runtime share: the translated
 * form of a statement and the error texts.  Not for callers.
 */
#ifndef ORA_INT_H
#define ORA_INT_H

#include <string>
#include <vector>

#include "oraclient.h"

namespace ora {

/* What a statement is, for the transaction rules. */
enum class Kind {
    Query,        /* SELECT: runs in the open transaction */
    Dml,          /* INSERT, UPDATE, DELETE: 1403 when no row is touched */
    Lock,         /* LOCK TABLE */
    SetTx,        /* SET TRANSACTION: first statement of a transaction */
    Ddl,          /* commits first, runs on its own */
    TableCheck,   /* storage-only ALTER TABLE: DDL that only checks the table */
    IndexCheck,   /* ALTER INDEX ... LOGGING: DDL that only checks the index */
    AlterSession, /* ALTER SESSION SET CURRENT_SCHEMA (or a setting without effect) */
    AlterUser,    /* ALTER USER u IDENTIFIED BY pw */
    Commit,       /* COMMIT [WORK] given as a text */
    Rollback      /* ROLLBACK [WORK] given as a text */
};

struct Translated {
    std::string sql;           /* the server's text, inputs as $1.. */
    Kind kind = Kind::Query;
    int nplaceholders = 0;     /* ":name" places in the caller's text */
    std::vector<int> in_hv;    /* $k -> host variable index (k-1) */
    std::vector<int> out_hv;   /* result column i -> host variable index */
    bool has_into = false;     /* SELECT ... INTO */
    bool returning = false;    /* INSERT/UPDATE ... RETURNING ... INTO */
    bool key_col = false;      /* a last result column "id" keys LOB outputs */
    std::string table;         /* the single table of the statement, lower case */
    std::vector<std::string> out_cols; /* column name behind each output */
    bool nextval = false;      /* a sequence was named (42P01 means -2289) */
    std::string seq_only;      /* "select S.nextval into :v from dual": S */
    bool for_update = false;   /* SELECT ... FOR UPDATE */
    bool drop_index = false;   /* DROP INDEX (42704 means -1418) */
    bool grant = false;        /* GRANT/REVOKE (42704 means -1917) */
    bool no_effect = false;    /* accepted, nothing to send */
    std::string object;        /* schema of ALTER SESSION, index, user */
    bool object_quoted = false;
    std::string secret;        /* password of ALTER USER; never logged */
    std::string first_word;    /* upper case */
    int parallel = 0;          /* CREATE INDEX ... PARALLEL n */
};

/* Translates an Oracle statement text.  `hv` may be null (PREPARE): the
 * host variable kinds only decide how LOB outputs of SELECT ... INTO are
 * fetched.  Returns 0 or an Oracle error code (sets nothing else). */
int translate(const char *text, const OraHv *hv, int nhv, Translated &out);

/* The Oracle text of a code: "ORA-NNNNN: <message>" with `arg` put where
 * the message names an object. */
std::string error_text(int code, const std::string &arg = "");

/* Sets sqlca for a code (0 clears it). Returns the code. */
int set_sqlca(int code, const std::string &arg = "");
int set_sqlca_text(int code, const std::string &text);

} // namespace ora

#endif
