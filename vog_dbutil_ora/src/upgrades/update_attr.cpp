/*
 * update_attr.cpp - the object attribute refresh of the upgrade unit:
 * every object's owner from its "resolver" attribute, then every object's
 * modify_time raised to the newest modify_time of its attributes.
 *
 * Runs on the connection and current schema that the schema-update program
 * has opened, on the tables by their unqualified names.  The owner pass is
 * one statement and one commit; the modify-time pass commits each object
 * by itself, so a failure leaves the objects committed before it.
 *
 * The owner pass takes every resolver value that is set and is not the
 * placeholder "<Uninitialized>" (an empty value is NULL on this database,
 * so "is not null" covers it); a database where no object qualifies has
 * nothing to update, which is not a failure.
 *
 * The modify-time pass reads the ids of the objects to raise before it
 * updates and commits the first one: a cursor kept open across commits
 * would have to give up its row locks, and one opened FOR UPDATE cannot be
 * fetched from after a commit at all.
 */
#include <stdint.h>

#include <new>
#include <vector>

#include "dbu_util.h"
#include "message.h"
#include "oraclient.h"
#include "vogdb_update.h"

namespace {

const int SQL_NO_DATA = 1403;

int owner_pass(void)
{
    Message_out(MESSAGE_INFO, "Update owner attribute for objects\n");
    int code = ora_exec(
        "update compver  set owner=(select strval  from attrib where "
        "(attrib.is_attr_of=compver.id and attrib.name='resolver')) where compver.id in "
        "(select is_attr_of  from attrib where ((attrib.name='resolver' and attrib.strval is  "
        "not null ) and attrib.strval<>'<Uninitialized>'))",
        nullptr, 0);
    if (code != 0 && code != SQL_NO_DATA)
        return Dbu_failed("update compver", code);
    code = ora_commit();
    if (code != 0)
        return Dbu_failed("commit work", code);
    return 1;
}

int modify_time_pass(void)
{
    Message_out(MESSAGE_INFO, "Update modify time for objects\n");

    int code = ora_declare_text(
        "cv_cursor",
        "select id  from compver where exists (select *  from attrib where "
        "(attrib.is_attr_of=compver.id and attrib.modify_time>compver.modify_time))");
    if (code == 0)
        code = ora_open("cv_cursor", nullptr, 0);
    if (code != 0)
        return Dbu_failed("open cv_cursor", code);

    std::vector<int32_t> ids;
    for (;;) {
        int32_t id = 0;
        short ind = 0;
        OraHv out[] = {ora_int(&id, &ind)};
        code = ora_fetch("cv_cursor", out, 1);
        if (code == SQL_NO_DATA)
            break;
        if (code != 0)
            return Dbu_failed("fetch cv_cursor", code);
        if (ind < 0)
            continue;   /* compver.id is never NULL; nothing to raise */
        try {
            ids.push_back(id);
        } catch (const std::bad_alloc &) {
            Message_out(MESSAGE_ERROR, "Out of memory while reading cv_cursor.\n");
            return 0;
        }
    }
    code = ora_close("cv_cursor");
    if (code != 0)
        return Dbu_failed("close cv_cursor", code);

    int count = 0;
    for (int32_t id : ids) {
        int32_t newest = 0;
        short ind = 0;
        int32_t key = id;
        OraHv sel[] = {ora_int(&newest, &ind), ora_int(&key)};
        code = ora_exec("select max(modify_time) into :b0  from attrib where attrib.is_attr_of=:b1",
                        sel, 2);
        if (code != 0)
            return Dbu_failed("select max", code);
        if (ind < 0)
            continue;   /* the attributes went since the ids were read */

        OraHv upd[] = {ora_int(&newest), ora_int(&key)};
        code = ora_exec("update compver  set modify_time=:b0 where id=:b1", upd, 2);
        if (code == SQL_NO_DATA)
            continue;   /* the object went since the ids were read */
        if (code != 0)
            return Dbu_failed("update compver", code);
        code = ora_commit();
        if (code != 0)
            return Dbu_failed("commit work", code);
        count++;
    }

    Message_out(MESSAGE_INFO, "Updated a total of %i objects\n", count);
    return 1;
}

} // namespace

int update_attr(void)
{
    if (!owner_pass())
        return 0;
    return modify_time_pass();
}
