/*
 * EMI_dbutil.cpp - the message table of the database-layer library.
 *
 * Each row gives a message code its text; rows are grouped by subject in a
 * fixed order and the table ends with the row of code 0.  A reader finds a
 * code by scanning the rows in order and puts the argument texts in place of
 * "%1" and "%2" (6523 uses printf conversions instead).  "\\n" in a text is
 * the two characters backslash and n, not a line feed.
 */
#include "EMI_dbutil.h"

const Emi_msg_t emi_db[EMI_DB_ROWS + 1] = {
    /* foreign-function calls (CCALL) of the scripting interpreter */
    {3900, "CCALL: unable to load shared library %1"},
    {3901, "CCALL: function %1 not found in library %2"},
    {3902, "CCALL: illegal argument type for function %1"},
    {3903, "CCALL: illegal return type for function %1"},
    {3904, "CCALL: too few arguments to function"},
    {3905, "too many arguments to function"},
    {3906, "CCALL: argument %1 cannot be converted"},
    {3907, "CCALL: library %1 could not be closed"},

    /* casts between value types */
    {4900, "illegal cast from %1 to %2"},
    {4901, "cast of %1 value failed"},
    {4902, "illegal ASCII representation of Ternic data"},

    /* array access and array text forms */
    {4400, "attempt to access uninitialized data"},
    {4401, "attempt to access uninitialized array element"},
    {4402, "attempt to access non-existent array element"},
    {4403, "array index out of range"},
    {4404, "illegal ASCII representation of Ternic data"},
    {4405, "illegal ASCII representation of Ternic array"},

    /* text form of a string value */
    {5400, "illegal format for ASCII-encoded Ternic string"},

    /* text form of values, VOID assignments */
    {5300, "illegal string representation of Ternic data"},
    {5301, "attempt to assign VOID value"},

    /* generic values */
    {5000, "illegal operation on generic value"},
    {5001, "generic value has no type"},

    /* function calls, arguments, memory */
    {3000, "unknown function name: %1"},
    {3001, "wrong number of arguments to function %1"},
    {3002, "illegal type of argument %1 to function %2"},
    {3003, "function %1 did not return a value"},
    {3004, "out of memory in function call"},
    {3005, "function %1 is not callable"},

    /* opening files */
    {2500, "Error opening file %1"},

    /* RFC messaging library */
    {6500, "accept failed (%1)"},
    {6501, "rfc_allow_replies failed"},
    {6502, "bad rfc address (%1)"},
    {6503, "already connected with (%1)"},
    {6504, "bad message detected by parse_msg (%1)"},
    {6505, "bad message detected by read_cmsg (%1)"},
    {6506, "bad message detected by read_addr (%1)"},
    {6507, "bad message detected by recv_msg (%1)"},
    {6508, "bind failed (%1)"},
    {6509, "Callback function failed"},
    {6510, "callback function bad format"},
    {6511, "rfc_close_connection failed"},
    {6512, "connect failed (%1)"},
    {6513, "rfc_count_replies failed"},
    {6514, "rfc_delete_replies failed"},
    {6515, "rfc_eventfunc failed"},
    {6516, "gethostbyaddr failed (%1)"},
    {6517, "gethostbyname failed (%2) for host %1"},
    {6518, "gethostname failed (%1)"},
    {6519, "getrlimit failed"},
    {6520, "hashtable operation failed"},
    {6521, "IP address specified in VOG_IP_ALT (%1) is too long.\\nCorrect format is nnn.nnn.nnn.nnn.\\nUsing defalut IP address."},
    {6522, "IP address specified (%1) is not a correct address for this host."},
    {6523, "RFC address exceeds its maximun size of %d bytes.\\n   (%.50s)."},
    {6524, "RFC address specified (%1) is not a correct address for this host."},
    {6525, "listen failed (%1)"},
    {6526, "Out of sockets (limit=%1), not accepting connections"},
    {6527, "Socket freed, accepting connections"},
    {6528, "lost peer while waiting for return value from remote function"},
    {6529, "mtx_alloc failed"},
    {6530, "Connection refused, limit of %1 reached"},
    {6531, "realloc of connection table failed, descriptor limit %1 reached"},
    {6532, "RFC broadcast mode disabled"},
    {6533, "Failed to bind tcp and udp sockets to the same available port.\\nCheck socket configuration on this machine"},
    {6534, "No longer connected to %1"},
    {6535, "rfc_parse_msg failed"},
    {6536, "rfc_poll_for_events failed"},
    {6537, "error reading peer address"},
    {6538, "recv failed (%1)"},
    {6539, "recv from %2 failed (%1)"},
    {6540, "recv failed while %1"},
    {6541, "recvfrom failed (%1)"},
    {6542, "Port %1 is in use, retrying..."},
    {6543, "remote function failed"},
    {6544, "rfc_accept failed"},
    {6545, "rfc_save_reply failed"},
    {6546, "select failed (%1)"},
    {6547, "rfc_send_msg failed"},
    {6548, "socket failed (%1)"},
    {6549, "RFC message is too long"},
    {6550, "RFC UDP message is too long"},
    {6551, "write failed (%1)"},
    {6552, "ESD unable to start engine. \\n%1"},
    {6553, "open failed - '%1' (errno = %2)"},
    {6554, "Failed to set socket option %1 for socket %2"},

    /* table access and table text forms */
    {4500, "attempt to access uninitialized data"},
    {4501, "attempt to access uninitialized table element"},
    {4502, "attempt to access non-existent table element"},
    {4503, "illegal table key"},
    {4504, "illegal ASCII representation of Ternic data"},

    /* segments of object images */
    {1400, "segment %1 not found in object image"},
    {1401, "illegal segment header in object image %1"},
    {1402, "segment %1 is too large"},
    {1403, "duplicate segment %1 in object image"},
    {1404, "cannot read segment %1"},
    {1405, "cannot write segment %1"},

    /* object code files */
    {1500, "cannot open object code file %1"},
    {1501, "cannot read object code file %1"},
    {1502, "cannot write object code file %1"},
    {1503, "Ternic object code format mismatch, file %1 contains %2, expected %3"},

    /* library segments */
    {1200, "library segment %1 not found"},
    {1201, "cannot load library segment %1"},
    {1202, "library segment %1 is already loaded"},
    {1203, "illegal library segment %1"},

    /* database start-up checks */
    {17000, "Database %1 cannot be opened."},
    {17001, "%1 is not a %2 Database."},
    {17002, "Database schema version %1 does not match %2."},
    {17003, "Database %1 is not initialized."},
    {17004, "Database release %1 is not supported."},
    {17005, "Database %1 is locked by another process."},

    /* memory contexts and memory */
    {100, "The TErnic interpreter has run out of mtx ids."},
    {101, "Out of memory"},

    /* regular expressions */
    {4100, "regular expression compilation error: %1"},

    /* end row */
    {0, ""},
};

const Emi_msg_t *Emi_lookup(int32_t code)
{
    const Emi_msg_t *row = emi_db;
    while (row->code != 0 && row->code != code)
        row++;
    return row;
}
