// Console answers read as "%d" and "%s" read them from one stream.
#include "input/dialogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

struct Reading {
    int status; // 1 read, 0 not a number, -1 end of input
    int value;
    std::string next; // the token the following "%s" gets, or "<end>"
};

Reading with_scanf(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Reading r{0, 42, "<end>"};
    r.status = std::fscanf(f, "%d", &r.value);
    char word[100];
    if (std::fscanf(f, "%99s", word) == 1) r.next = word;
    std::fclose(f);
    return r;
}

Reading with_answers(const std::string& text) {
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Reading r{0, 42, "<end>"};
    AnswerStatus st = read_int_answer(f, r.value);
    r.status = st == ANSWER_READ ? 1 : st == ANSWER_NOT_A_NUMBER ? 0 : -1;
    std::string word;
    if (read_word_answer(f, word) == ANSWER_READ) r.next = word;
    std::fclose(f);
    return r;
}

TEST(Answers, IntegerThenWordAsScanfReadsThem) {
    const char* inputs[] = {"12 abc",  "  \n 7x",  "-3\nname",     "+5 z",         "-abc",   "+",
                            "- 5",     "0x10",     "abc 5",        "007 a",        "\t-0 b", "",
                            "  \n\t ", "1.5 next", "2147483647 a", "-2147483648 b"};
    for (const char* text : inputs) {
        SCOPED_TRACE(text);
        Reading expected = with_scanf(text);
        Reading got = with_answers(text);
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.value, expected.value);
        EXPECT_EQ(got.next, expected.next);
    }
}

TEST(Answers, IntegersBeyondTheRangeSaturate) {
    EXPECT_EQ(with_answers("99999999999999999999 x").value, INT_MAX);
    EXPECT_EQ(with_answers("2147483648 x").value, INT_MAX);
    EXPECT_EQ(with_answers("-2147483649 x").value, INT_MIN);
    EXPECT_EQ(with_answers("-99999999999999999999 x").next, "x");
}

} // namespace
