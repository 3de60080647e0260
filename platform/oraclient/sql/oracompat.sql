-- oracompat.sql - the dictionary objects and functions that the repository
-- tools' Oracle statement texts name, for a PostgreSQL database.
--
-- Idempotent: run it as often as you like, as a superuser (or the owner of
-- schema oracompat), in the database that ORACLE_SID names:
--
--     psql -d "$ORACLE_SID" -f platform/oraclient/sql/oracompat.sql
--
-- The objects live in schema oracompat, which the client runtime puts last
-- on every session's search path (after the current schema).
--
-- v$parameter reports os_authent_prefix NULL unless the database sets
--     ALTER DATABASE <db> SET oracompat.os_authent_prefix = 'OPS$';

CREATE SCHEMA IF NOT EXISTS oracompat;
GRANT USAGE ON SCHEMA oracompat TO PUBLIC;

-- Oracle's name of a PostgreSQL encoding.
CREATE OR REPLACE FUNCTION oracompat.ora_charset(enc text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE upper(enc)
        WHEN 'WIN1252' THEN 'WE8MSWIN1252'
        WHEN 'UTF8' THEN 'AL32UTF8'
        WHEN 'LATIN1' THEN 'WE8ISO8859P1'
        WHEN 'LATIN9' THEN 'WE8ISO8859P15'
        WHEN 'SQL_ASCII' THEN 'US7ASCII'
        WHEN 'WIN1250' THEN 'EE8MSWIN1250'
        WHEN 'WIN1251' THEN 'CL8MSWIN1251'
        ELSE upper(enc)
    END
$$;

CREATE OR REPLACE VIEW oracompat.dual AS SELECT 'X'::varchar(1) AS dummy;

CREATE OR REPLACE FUNCTION oracompat.empty_clob() RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT ''::text $$;

CREATE OR REPLACE FUNCTION oracompat.empty_blob() RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$ SELECT ''::bytea $$;

CREATE OR REPLACE FUNCTION oracompat.userenv(param text) RETURNS text
LANGUAGE sql STABLE AS $$
    SELECT CASE upper(param)
        WHEN 'LANGUAGE' THEN 'AMERICAN_AMERICA.'
                             || oracompat.ora_charset(current_setting('server_encoding'))
        WHEN 'LANG' THEN 'US'
        WHEN 'SESSIONID' THEN pg_backend_pid()::text
        WHEN 'SID' THEN pg_backend_pid()::text
        WHEN 'TERMINAL' THEN 'unknown'
        WHEN 'ISDBA' THEN CASE WHEN (SELECT rolsuper FROM pg_roles WHERE rolname = session_user)
                               THEN 'TRUE' ELSE 'FALSE' END
        ELSE NULL
    END
$$;

CREATE OR REPLACE VIEW oracompat."v$parameter" AS
    SELECT 'os_authent_prefix'::varchar(80) AS name,
           nullif(current_setting('oracompat.os_authent_prefix', true), '')::varchar(4000) AS value
    UNION ALL
    SELECT 'db_name', current_database()::varchar(4000)
    UNION ALL
    SELECT 'nls_language', 'AMERICAN'
    UNION ALL
    SELECT 'nls_territory', 'AMERICA';

-- Sessions of this database.  The client runtime names its session
-- "<program>/<SCHEMA>" (application_name) once a current schema is set, so
-- that other sessions can see which schema a session works on; for other
-- clients the schema is the login name.
CREATE OR REPLACE VIEW oracompat."v$session" AS
    SELECT a.pid AS sid,
           0 AS "serial#",
           upper(a.usename::text) AS username,
           CASE WHEN a.pid = pg_backend_pid() THEN upper(current_schema()::text)
                WHEN position('/' IN a.application_name) > 0
                     THEN upper(split_part(a.application_name, '/', 2))
                ELSE upper(a.usename::text) END AS schemaname,
           CASE WHEN a.backend_type = 'client backend' THEN 'USER' ELSE 'BACKGROUND' END AS type,
           split_part(a.application_name, '/', 1) AS program,
           CASE a.state WHEN 'active' THEN 'ACTIVE' ELSE 'INACTIVE' END AS status,
           a.client_hostname AS machine
      FROM pg_stat_activity a
     WHERE a.datname = current_database();

-- Index and owner names in upper case, as Oracle's dictionary shows them.
CREATE OR REPLACE VIEW oracompat.all_indexes AS
    SELECT upper(i.relname::text) AS index_name,
           upper(n.nspname::text) AS owner,
           upper(t.relname::text) AS table_name,
           upper(tn.nspname::text) AS table_owner,
           CASE WHEN x.indisunique THEN 'UNIQUE' ELSE 'NONUNIQUE' END AS uniqueness,
           'VALID'::text AS status
      FROM pg_index x
      JOIN pg_class i ON i.oid = x.indexrelid
      JOIN pg_namespace n ON n.oid = i.relnamespace
      JOIN pg_class t ON t.oid = x.indrelid
      JOIN pg_namespace tn ON tn.oid = t.relnamespace
     WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast');

CREATE OR REPLACE VIEW oracompat.nls_database_parameters AS
    SELECT 'NLS_CHARACTERSET'::varchar(30) AS parameter,
           oracompat.ora_charset(current_setting('server_encoding'))::varchar(64) AS value
    UNION ALL
    SELECT 'NLS_NCHAR_CHARACTERSET', 'AL16UTF16'
    UNION ALL
    SELECT 'NLS_LANGUAGE', 'AMERICAN'
    UNION ALL
    SELECT 'NLS_TERRITORY', 'AMERICA';

GRANT SELECT ON ALL TABLES IN SCHEMA oracompat TO PUBLIC;
GRANT EXECUTE ON ALL FUNCTIONS IN SCHEMA oracompat TO PUBLIC;
