/*
 * dump_io.h - test plumbing for the dump writer and reader: standard input
 * from a string, standard output into a string, the messages of the channel
 * collected, and the reader's stop turned into an exception.
 */
#ifndef DUMP_IO_H
#define DUMP_IO_H

#include "dbu_dump.h"
#include "message.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <utility>
#include <vector>

namespace dumptest {

/* The reader stopped (illegal data or out of memory). */
struct Stopped {};

inline void throw_stopped(void)
{
    throw Stopped();
}

/* Messages sent through the channel while a Fixture lives. */
inline std::vector<std::pair<int, std::string>> &messages()
{
    static std::vector<std::pair<int, std::string>> m;
    return m;
}

inline void collect_message(const char *text, int type)
{
    messages().emplace_back(type, text);
}

inline bool has_message(int type, const std::string &text)
{
    for (const auto &m : messages())
        if (m.first == type && m.second == text)
            return true;
    return false;
}

inline int count_messages(int type, const std::string &text)
{
    int n = 0;
    for (const auto &m : messages())
        n += (m.first == type && m.second == text);
    return n;
}

inline const std::string illegal = "Illegal data in input stream, aborting\n";

/* Standard input reads `data` while the object lives. */
class Input {
public:
    explicit Input(const std::string &data)
    {
        file_ = tmpfile();
        if (file_ == nullptr)
            abort();
        fwrite(data.data(), 1, data.size(), file_);
        rewind(file_);
        saved_ = stdin;
        stdin = file_;
    }
    ~Input()
    {
        stdin = saved_;
        fclose(file_);
    }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    /* What the reader has left unread. */
    std::string rest()
    {
        std::string r;
        int c;
        while ((c = getc(file_)) != EOF)
            r += (char)c;
        return r;
    }
private:
    FILE *file_;
    FILE *saved_;
};

/* Everything written to standard output while the object lives. */
class Output {
public:
    Output()
    {
        fflush(stdout);
        saved_ = stdout;
        stdout = open_memstream(&buf_, &len_);
        if (stdout == nullptr)
            abort();
    }
    ~Output() { text(); free(buf_); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    std::string text()
    {
        if (!done_) {
            fclose(stdout);
            stdout = saved_;
            text_.assign(buf_, len_);
            done_ = true;
        }
        return text_;
    }
private:
    FILE *saved_;
    char *buf_ = nullptr;
    size_t len_ = 0;
    bool done_ = false;
    std::string text_;
};

/* Messages collected, the stop turned into Stopped, module state reset. */
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        messages().clear();
        Message_register_out(collect_message);
        dbu_dump_set_stop_hook(throw_stopped);
        numrecs = 0;
        cntoutput = 1;
    }
    void TearDown() override
    {
        dbu_dump_set_stop_hook(nullptr);
        Message_register_out(message_out_dflt);
        cntoutput = 1;
    }
};

} // namespace dumptest

#endif
