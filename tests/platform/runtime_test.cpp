// The runtime layer: heap wrappers, string routines, GrowArray and TextList.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>

#include "platform/grow_array.h"
#include "platform/runtime.h"
#include "platform/text_list.h"

namespace {

// A null block to mem_free is a no-op, and mem_realloc of null allocates like a fresh allocation;
// growing to 5000 bytes keeps the ten bytes already written.
TEST(Runtime, FreeingNullIsIgnoredAndReallocOfNullAllocates) {
  mem_free(nullptr);
  void* block = mem_realloc(nullptr, 10);
  ASSERT_NE(block, nullptr);
  memcpy(block, "123456789", 10);
  block = mem_realloc(block, 5000);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(static_cast<char*>(block), "123456789");
  mem_free(block);
}

TEST(Runtime, BoundedCopyLeavesNoTerminatorAtTheLimit) {
  char dest[8];
  memset(dest, 'x', sizeof dest);
  // At most the given count is copied: with a limit of 3 no terminator is written. With room to
  // spare, copying stops right after the terminator and the rest stays 'x'.
  copy_text_bounded(dest, "abcdef", 3);
  EXPECT_EQ(std::string(dest, 8), "abcxxxxx");
  memset(dest, 'x', sizeof dest);
  copy_text_bounded(dest, "ab", 6);  // stops after the terminator, no padding
  EXPECT_EQ(std::string(dest, 8), std::string("ab\0xxxxx", 8));
}

TEST(Runtime, EqualityTestsDoNotOrder) {
  // The results are 0 or -1 only, so they cannot be used to sort: both "a" against "b" and "b"
  // against "a" give -1.
  EXPECT_EQ(text_equal("a", "b"), -1);
  EXPECT_EQ(text_equal("b", "a"), -1);
  EXPECT_EQ(text_equal("abc", "abc"), 0);
  EXPECT_EQ(text_equal("abc", "ab"), -1);
  EXPECT_EQ(text_equal_bounded("abcX", "abcY", 3), 0);
  // The bounded form stops at a shared terminator before its limit; "ab" against "abc" differs at
  // the terminator. bytes_equal compares past zero bytes.
  EXPECT_EQ(text_equal_bounded("ab", "ab", 10), 0);  // stops at the terminator
  EXPECT_EQ(text_equal_bounded("ab", "abc", 10), -1);
  EXPECT_EQ(bytes_equal("a\0b", "a\0b", 3), 0);
  EXPECT_EQ(bytes_equal("a\0b", "a\0c", 3), -1);
}

TEST(Runtime, SearchingForTheTerminatorFindsNothing) {
  const char* text = "a\\b\\c";
  // Unlike strchr, searching for the terminator yields null, not a pointer to the end.
  EXPECT_EQ(find_char(text, 0), nullptr);
  EXPECT_EQ(find_last_char(text, 0), nullptr);
  EXPECT_EQ(find_char(text, '\\'), text + 1);
  EXPECT_EQ(find_last_char(text, '\\'), text + 3);
  EXPECT_EQ(find_any_char(text, "cb"), text + 2);
  EXPECT_EQ(find_any_char(text, "z"), nullptr);
}

TEST(Runtime, MoveHandlesOverlapInBothDirections) {
  char up[] = "abcdefgh";
  // The copy is correct for overlapping ranges in both directions: moving "abcde" up by two gives
  // "ababcdeh", and moving "cdefg" down gives "cdefgfgh".
  move_bytes(up + 2, up, 5);
  EXPECT_STREQ(up, "ababcdeh");
  char down[] = "abcdefgh";
  move_bytes(down, down + 2, 5);
  EXPECT_STREQ(down, "cdefgfgh");
}

TEST(Runtime, ParseDecimal) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {{"12ab", 12}, {"", 0}, {"-5", 0}, {" 7", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}};
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text), c.value) << c.text;
}

TEST(Runtime, FormatBoundsItsOutput) {
  char out[8];
  // "abcdef-42" needs nine characters but the buffer holds seven and a terminator, so the output
  // is cut and the returned 7 is the count actually written.
  EXPECT_EQ(format_text(out, sizeof out, "%s-%d", "abcdef", 42), 7);
  EXPECT_STREQ(out, "abcdef-");
}

TEST(GrowArray, SingleAdditionsFollowTheGrowthRule) {
  GrowArray<uint8_t> array;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 300; i++) {
    array.push(static_cast<uint8_t>(i));
    if (capacities.empty() || capacities.back() != array.capacity) capacities.push_back(array.capacity);
  }
  // Each step in the list equals old + old / 4 + 32: 0 gives 32, and 122 + 30 + 32 gives 184.
  EXPECT_EQ(capacities, (std::vector<int32_t>{32, 72, 122, 184, 262, 359}));
  for (int i = 0; i < 300; i++) ASSERT_EQ(array[i], static_cast<uint8_t>(i));
}

TEST(GrowArray, LargeGrowthTakesExactlyWhatIsNeeded) {
  GrowArray<uint8_t> one;
  one.add_items(1);
  EXPECT_EQ(one.capacity, 32);
  GrowArray<uint8_t> hundred;
  // When the growth step falls short of the request, the request is taken exactly: 100 items need
  // more than 32, so capacity becomes 100. A sized construction sets size and capacity alike.
  hundred.add_items(100);
  EXPECT_EQ(hundred.capacity, 100);
  GrowArray<uint32_t> sized(7);
  EXPECT_EQ(sized.size, 7);
  EXPECT_EQ(sized.capacity, 7);
}

TEST(GrowArray, ShrinkingKeepsBufferAndElements) {
  GrowArray<int32_t> array;
  for (int i = 0; i < 50; i++) array.push(i);
  int32_t* buffer = array.data;
  int32_t capacity = array.capacity;
  // Shrinking changes only the size, so growing back within capacity keeps the same buffer and the
  // old values beyond the smaller size.
  array.resize(10);
  EXPECT_EQ(array.size, 10);
  EXPECT_EQ(array.capacity, capacity);
  array.resize(50);
  EXPECT_EQ(array.data, buffer);
  EXPECT_EQ(array[49], 49);  // the elements beyond the smaller size survived
}

TEST(GrowArray, ClearAndAssign) {
  GrowArray<uint16_t> empty;
  empty.clear();
  EXPECT_EQ(empty.data, nullptr);
  EXPECT_EQ(empty.capacity, 0);
  GrowArray<uint16_t> source;
  for (uint16_t i = 0; i < 40; i++) source.push(i * 3);
  GrowArray<uint16_t> copy;
  copy.push(99);
  // assign replaces the old contents and copies into the array's own buffer rather than sharing
  // the source's.
  copy.assign(source);
  ASSERT_EQ(copy.size, 40);
  EXPECT_EQ(copy[39], 117);
  EXPECT_NE(copy.data, source.data);
  copy.assign(empty);
  EXPECT_EQ(copy.size, 0);
}

TEST(GrowArray, PushOfAnElementOfItsOwnStorage) {
  GrowArray<int32_t> array;
  for (int i = 0; i < 32; i++) array.push(i + 100);
  // array[5] refers into the buffer that the 33rd push must reallocate, so the value has to
  // survive the move.
  array.push(array[5]);  // forces a move of the storage the argument lives in
  EXPECT_EQ(array[32], 105);
}

// Sizes and counts often come from an archive: a negative one, or one that would take the
// array past what it can count or address, ends the run as "Not enough memory" (exit code 8)
// instead of leaving a size that its buffer does not hold.
TEST(GrowArrayDeathTest, NegativeAndOverlongSizesAreRefused) {
  struct Element40 {
    uint8_t bytes[40];
  };
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"resize to a negative size", [] { GrowArray<uint8_t> a; a.resize(-1); }},
      {"resize of a filled array to a negative size",
       [] { GrowArray<uint8_t> a; a.add_items(10); a.resize(INT32_MIN); }},
      {"negative count", [] { GrowArray<uint8_t> a; a.add_items(10); a.add_items(-5); }},
      {"count past the int32 range", [] { GrowArray<uint8_t> a; a.add_items(1); a.add_items(INT32_MAX); }},
      {"negative sized construction", [] { GrowArray<uint8_t> a(-1); }},
  };
  // Each case runs in a separate death-test process that must exit with code 8 and print the
  // message.
  for (const Case& c : cases) EXPECT_EXIT(c.run(), testing::ExitedWithCode(8), "Not enough memory") << c.what;
  // In a 32-bit program the byte size of large elements overflows a size_t long before the
  // count reaches the int32 range.
  if (SIZE_MAX / sizeof(Element40) < INT32_MAX) {
    EXPECT_EXIT(
        {
          GrowArray<Element40> a;
          a.resize(static_cast<int32_t>(SIZE_MAX / sizeof(Element40)) + 1);
        },
        testing::ExitedWithCode(8), "Not enough memory");
  }
}

TEST(TextList, TwinsFollowTheirItems) {
  TextList list;
  // A twin of an item is its wide text. A non-empty wide text gets one, while no wide text or an
  // empty one leaves the item without a twin, and next reports it as null.
  list.add("first", u"ﬁrst");
  list.add("second");
  list.add("third", u"");  // an empty wide text makes no twin
  list.add("fourth", u"4th");
  EXPECT_EQ(list.item_count, 4);

  const char* text;
  const char16_t* wide;
  ASSERT_TRUE(list.next(&text, &wide));
  EXPECT_STREQ(text, "first");
  EXPECT_EQ(std::u16string(wide), u"ﬁrst");
  ASSERT_TRUE(list.next(&text, &wide));
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(wide, nullptr);
  ASSERT_TRUE(list.next(&text, &wide));
  EXPECT_STREQ(text, "third");
  EXPECT_EQ(wide, nullptr);
  ASSERT_TRUE(list.next(&text, &wide));
  EXPECT_EQ(std::u16string(wide), u"4th");
  // Past the last item, next returns false and sets the text to null.
  EXPECT_FALSE(list.next(&text, &wide));
  EXPECT_EQ(text, nullptr);
}

TEST(TextList, CursorsStayInStepWhenTwinsAreNotAskedFor) {
  TextList list;
  list.add("a", u"A");
  list.add("b");
  list.add("c", u"C");
  // next without a wide pointer still moves the twin cursor, so next_into after rewind pairs every
  // item with its own twin. An item without a twin yields an empty wide text.
  EXPECT_STREQ(list.next(), "a");
  EXPECT_STREQ(list.next(), "b");
  EXPECT_STREQ(list.next(), "c");
  EXPECT_EQ(list.next(), nullptr);
  list.rewind();
  char text[1024];
  char16_t wide[1024];
  std::vector<std::pair<std::string, std::u16string>> items;
  while (list.next_into(text, wide, 1024)) items.push_back({text, wide});
  EXPECT_EQ(items, (std::vector<std::pair<std::string, std::u16string>>{{"a", u"A"}, {"b", u""}, {"c", u"C"}}));
}

TEST(TextList, NextIntoRefusesANullBufferAndCutsLongItems) {
  TextList list;
  list.add("abcdefgh", u"ABCDEFGH");
  EXPECT_FALSE(list.next_into(nullptr, nullptr, 4));
  list.rewind();
  char text[4];
  char16_t wide[4];
  // Long items are cut to the buffer size minus one, and a terminator follows in both forms.
  ASSERT_TRUE(list.next_into(text, wide, 4));
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(std::u16string(wide), u"ABC");
}

TEST(TextList, ClearEmptiesEverything) {
  TextList list;
  // add returns the item's position in the storage: "x" and its terminator take two places, so
  // "yy" starts at 2.
  int32_t first = list.add("x", u"X");
  int32_t second = list.add("yy");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
  // clear resets the count and the cursor, so the list starts over from the next add.
  list.clear();
  EXPECT_EQ(list.item_count, 0);
  EXPECT_EQ(list.next(), nullptr);
  list.add("z");
  EXPECT_STREQ(list.next(), "z");
}

}  // namespace
