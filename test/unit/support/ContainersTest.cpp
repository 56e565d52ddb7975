// StringRef, ArrayRef, SmallVector, SmallString, Twine and DenseMap.
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/DenseMap.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/StringRef.h"
#include "vorl/host/support/Twine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vorl;

// Compares the string and array views, small-buffer containers, text concatenation and hash map
// with written-out answers or with a standard container. Text and number cases sit in tables that
// a loop runs through, so a new case is one more row. Two of the vector tests fill their subjects
// through appendRange and rely on the live-object count in Tracked, which must be back at zero
// once the inner scope ends. DenseMap runs side by side with a std::map.
TEST(StringRefTest, TrimRemovesExactlyTheSixBlanks) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t\n\v\f\rx y\r\f\v\n\t ", "x y"},
      {"a\n\nb", "a\n\nb"},
      {"\x01x\x01", "\x01x\x01"}, // other control characters stay
      {"\xa0x", "\xa0x"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(StringRef(c.in).trim(), StringRef(c.out)) << "input: '" << c.in << "'";
  EXPECT_EQ(StringRef("  x ").ltrim(), "x ");
  EXPECT_EQ(StringRef("  x ").rtrim(), "  x");
}

TEST(StringRefTest, SplitFindAndCompare) {
  // The cut is at the first separator, which belongs to neither half: "a=b=c" gives "a" and "b=c".
  // Without a separator the whole text is the first half, so an empty second half does not tell
  // "ab" from "a=".
  const struct {
    const char *in;
    char sep;
    const char *first, *second;
  } splits[] = {
      {"a=b", '=', "a", "b"}, {"a=b=c", '=', "a", "b=c"}, {"=b", '=', "", "b"},
      {"a=", '=', "a", ""},   {"ab", '=', "ab", ""},      {"", '=', "", ""},
  };
  for (const auto &c : splits) {
    auto [first, second] = StringRef(c.in).split(c.sep);
    EXPECT_EQ(first, c.first) << c.in;
    EXPECT_EQ(second, c.second) << c.in;
  }
  EXPECT_EQ(StringRef("a/b/c").rsplit('/').first, "a/b");
  EXPECT_EQ(StringRef("a--b").split("--").second, "b");

  StringRef s = "hello world";
  EXPECT_EQ(s.find('o'), 4u);
  EXPECT_EQ(s.find('o', 5), 7u);
  EXPECT_EQ(s.find('z'), StringRef::npos);
  EXPECT_EQ(s.find("world"), 6u);
  EXPECT_EQ(s.find(""), 0u);
  EXPECT_EQ(s.rfind('o'), 7u);
  EXPECT_EQ(s.rfind("o"), 7u);
  EXPECT_EQ(s.find_first_of("wr"), 6u);
  EXPECT_EQ(s.find_last_not_of("dl"), 8u);
  EXPECT_TRUE(s.starts_with("hell"));
  EXPECT_TRUE(s.ends_with("world"));
  EXPECT_FALSE(s.starts_with("hello world!"));
  EXPECT_EQ(s.substr(6), "world");
  EXPECT_EQ(s.substr(100), "");
  EXPECT_EQ(s.drop_back(6), "hello");

  EXPECT_LT(StringRef("abc"), StringRef("abd"));
  EXPECT_LT(StringRef("ab"), StringRef("abc"));
  EXPECT_EQ(StringRef("abc").compare("abc"), 0);
  // A null reference and an empty one compare equal although the null pointer itself is kept, so
  // emptiness has to be judged by size and not by pointer.
  EXPECT_EQ(StringRef(), StringRef(""));
  EXPECT_EQ(StringRef().data(), nullptr);
}

TEST(StringRefTest, ConvertsToAndFromStandardStrings) {
  std::string owned = "text";
  StringRef ref = owned;
  EXPECT_EQ(ref.data(), owned.data());
  std::string_view view = ref;
  EXPECT_EQ(view, "text");
  StringRef fromView = std::string_view("abc");
  EXPECT_EQ(fromView.str(), "abc");
  EXPECT_EQ(std::string(StringRef()), "");
  EXPECT_EQ(std::string_view(StringRef()).size(), 0u);
}

TEST(StringRefTest, GetAsInteger) {
  const struct {
    const char *in;
    bool fails;
    unsigned long long value;
  } cases[] = {
      {"0", false, 0},   {"42", false, 42}, {"0x1f", false, 31}, {"010", false, 10},
      {"", true, 0},     {"-1", true, 0},   {"1x", true, 0},     {"18446744073709551615", false, ~0ULL},
      {"18446744073709551616", true, 0},
  };
  for (const auto &c : cases) {
    unsigned long long v = 0;
    // getAsInteger returns true on failure. Radix 0 takes the base from the prefix: "0x1f" is 1 *
    // 16 + 15 = 31, but a leading zero does not mean octal, so "010" is 10.
    EXPECT_EQ(StringRef(c.in).getAsInteger(0, v), c.fails) << c.in;
    if (!c.fails) {
      EXPECT_EQ(v, c.value) << c.in;
    }
  }
  long long s = 0;
  // The magnitude of the lowest value, 2^63, is one more than the largest long long, so the same
  // digits fit with a minus sign and overflow without one.
  EXPECT_FALSE(StringRef("-9223372036854775808").getAsInteger(0, s));
  EXPECT_EQ(s, INT64_MIN);
  EXPECT_TRUE(StringRef("9223372036854775808").getAsInteger(0, s));
  EXPECT_TRUE(StringRef("--1").getAsInteger(0, s));
}

// With the view as parameter type, the calls below exercise the implicit conversions to ArrayRef,
// and the sum shows that the right elements came through.
static size_t sumOf(ArrayRef<int> values) {
  size_t sum = 0;
  for (int v : values)
    sum += v;
  return sum;
}

TEST(ArrayRefTest, BuildsFromEveryContainer) {
  std::vector<int> vec = {1, 2, 3};
  SmallVector<int, 2> small = {4, 5, 6};
  std::array<int, 2> arr = {7, 8};
  int carray[] = {9, 10};
  int one = 11;
  EXPECT_EQ(sumOf(vec), 6u);
  EXPECT_EQ(sumOf(small), 15u);
  EXPECT_EQ(sumOf({1, 1, 1}), 3u);
  EXPECT_EQ(sumOf(arr), 15u);
  EXPECT_EQ(sumOf(carray), 19u);
  EXPECT_EQ(sumOf(one), 11u);
  EXPECT_EQ(sumOf(ArrayRef<int>(vec.data(), 2)), 3u);
  EXPECT_EQ(sumOf({}), 0u);

  ArrayRef<int> ref = vec;
  EXPECT_EQ(ref.data(), vec.data());
  EXPECT_EQ(ref.slice(1, 2).front(), 2);
  EXPECT_EQ(ref.drop_front().size(), 2u);
  EXPECT_EQ(ref.drop_back().back(), 2);
  EXPECT_EQ(ref, ArrayRef<int>(vec));
  EXPECT_EQ(ref.vec(), vec);
}

namespace {
/// Counts live objects to catch leaks and double destruction.
struct Tracked {
  static int live;
  int value;
  Tracked(int v = 0) : value(v) { ++live; }
  Tracked(const Tracked &o) : value(o.value) { ++live; }
  // A moved-from object still counts as live, because its destructor will run as well. Assignment
  // leaves the count alone, since it creates no object.
  Tracked(Tracked &&o) : value(o.value) { ++live; }
  Tracked &operator=(const Tracked &) = default;
  Tracked &operator=(Tracked &&) = default;
  ~Tracked() { --live; }
  bool operator==(const Tracked &o) const { return value == o.value; }
};
int Tracked::live = 0;

// Works on the base class so that vectors of different inline capacity can be passed. The end
// value is excluded: 0 to 4 appends 0, 1, 2, 3.
void appendRange(SmallVectorImpl<Tracked> &out, int from, int to) {
  for (int i = from; i < to; ++i)
    out.push_back(Tracked(i));
}
} // namespace

TEST(SmallVectorTest, StaysInlineThenGrowsWithoutLosingElements) {
  {
    SmallVector<Tracked, 4> v;
    // Four elements fill the inline storage exactly; the fifth is the one that forces the heap.
    appendRange(v, 0, 4);
    EXPECT_TRUE(v.isSmall());
    appendRange(v, 4, 100);
    EXPECT_FALSE(v.isSmall());
    ASSERT_EQ(v.size(), 100u);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(v[i].value, i);
    v.push_back(v[0]); // an element of the vector itself, while it grows
    EXPECT_EQ(v.back().value, 0);
    // The vector now holds 101 elements: 0 to 99 and the copied 0. Removing indices 1 to 98 leaves
    // 0, 99, 0.
    v.erase(v.begin() + 1, v.begin() + 99);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1].value, 99);
    v.insert(v.begin(), Tracked(-1));
    EXPECT_EQ(v.front().value, -1);
    // Of -1, 0, 99, 0 the first two stay. The live count then shows that the rest were destroyed
    // and that no earlier step left a stray object.
    v.resize(2);
    EXPECT_EQ(Tracked::live, 2);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SmallVectorTest, CopyMoveAndSwapBetweenInlineAndHeap) {
  {
    SmallVector<Tracked, 2> inlineVec, heapVec;
    appendRange(inlineVec, 0, 2);
    appendRange(heapVec, 10, 20);

    SmallVector<Tracked, 2> copy = heapVec;
    EXPECT_EQ(copy, heapVec);

    SmallVector<Tracked, 2> moved = std::move(heapVec);
    EXPECT_EQ(moved.size(), 10u);
    EXPECT_TRUE(heapVec.empty());
    heapVec.push_back(Tracked(1)); // usable after being moved from
    EXPECT_EQ(heapVec.size(), 1u);

    // Inline elements live inside the vector object, so exchanging pointers is not enough here:
    // ten elements must arrive on one side and two on the other, in order.
    inlineVec.swap(moved);
    EXPECT_EQ(inlineVec.size(), 10u);
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved[1].value, 1);
    EXPECT_EQ(inlineVec[9].value, 19);

    SmallVector<Tracked, 8> other;
    other = std::move(static_cast<SmallVectorImpl<Tracked> &>(moved));
    EXPECT_EQ(other.size(), 2u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(SmallVectorTest, HoldsMoveOnlyTypes) {
  // unique_ptr cannot be copied, so this compiles only if growth past the single inline slot moves
  // the elements.
  SmallVector<std::unique_ptr<int>, 1> v;
  for (int i = 0; i < 5; ++i)
    v.emplace_back(std::make_unique<int>(i));
  EXPECT_EQ(*v[4], 4);
  auto last = v.pop_back_val();
  EXPECT_EQ(*last, 4);
  EXPECT_EQ(v.size(), 4u);
}

TEST(SmallStringTest, AppendsAndTerminates) {
  SmallString<4> s("ab");
  s += "cdef";
  s += 'g';
  EXPECT_EQ(s.str(), "abcdefg");
  EXPECT_STREQ(s.c_str(), "abcdefg");
  EXPECT_EQ(s.size(), 7u);
}

TEST(TwineTest, ConcatenatesStringsAndNumbersLazily) {
  std::string str = "std";
  SmallString<8> small("small");
  // str() is called in the same expression that builds the Twine, because a Twine refers to its
  // operands, some of them temporaries, instead of holding the joined text.
  const struct {
    std::string got, want;
  } cases[] = {
      {Twine().str(), ""},
      {Twine("a").str(), "a"},
      {(Twine("a") + "b" + StringRef("c") + str).str(), "abcstd"},
      {(Twine(small) + Twine('!')).str(), "small!"},
      {(Twine("n=") + Twine(42u) + "," + Twine(-7) + "," + Twine(18446744073709551615ULL)).str(),
       "n=42,-7,18446744073709551615"},
      {(Twine(INT64_MIN)).str(), "-9223372036854775808"},
      {(Twine("0x") + Twine::utohexstr(255)).str(), "0xff"},
      {(Twine("a") + (Twine("b") + Twine("c")) + (Twine("d") + "e")).str(), "abcde"},
      {(Twine("") + "" + "x").str(), "x"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.got, c.want);

  SmallString<16> buffer;
  EXPECT_TRUE(Twine("single").isSingleStringRef());
  EXPECT_EQ(Twine("single").toStringRef(buffer), "single");
  EXPECT_TRUE(buffer.empty()); // no copy was needed
  StringRef joined = (Twine("a") + "b").toNullTerminatedStringRef(buffer);
  EXPECT_EQ(joined, "ab");
  EXPECT_EQ(joined.data()[2], '\0');
}

// Inserting, erasing and re-inserting (buckets left behind by erased keys
// are reused) agrees with std::map at every step, through growth, reserve
// and clear.
TEST(DenseMapTest, AgreesWithStdMapUnderChurn) {
  DenseMap<unsigned, unsigned> map;
  std::map<unsigned, unsigned> model;
  std::mt19937 rng(7);
  for (unsigned step = 0; step < 20000; ++step) {
    // Only 300 keys over 20000 steps bring the same keys back many times. Of the eight actions, 0
    // to 3 insert, 4 to 6 erase and 7 increments through operator[].
    unsigned key = rng() % 300, action = rng() % 8;
    if (action < 4) {
      // Inserting a present key must keep its old value, so the entry is compared with the model
      // and not with step.
      auto [entry, inserted] = map.insert(key, step);
      auto [it, modelInserted] = model.insert({key, step});
      ASSERT_EQ(inserted, modelInserted) << "step " << step;
      ASSERT_EQ(entry->second, it->second) << "step " << step;
    } else if (action < 7) {
      ASSERT_EQ(map.erase(key), model.erase(key) == 1) << "step " << step;
    } else {
      map[key] += 1;
      model[key] += 1;
    }
    ASSERT_EQ(map.size(), model.size());
    if (step % 5000 == 4999)
      map.reserve(map.size() + 1000);
  }
  for (unsigned key = 0; key < 300; ++key) {
    const unsigned *found = map.lookupPtr(key);
    auto it = model.find(key);
    ASSERT_EQ(found != nullptr, it != model.end()) << key;
    if (found) {
      EXPECT_EQ(*found, it->second);
    }
  }
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_FALSE(map.contains(5));
  EXPECT_TRUE(map.insert(5, 1).second);
}

// Looking up a present key through operator[] never moves the entries, even
// when the table is at its growth threshold.
TEST(DenseMapTest, OperatorBracketOnAPresentKeyKeepsEntriesInPlace) {
  DenseMap<unsigned, unsigned> map;
  // Checking after each insertion reaches the growth threshold without the test having to know
  // where it lies.
  for (unsigned n = 1; n < 200; ++n) {
    map[n] = n;
    unsigned *first = map.lookupPtr(1);
    map[n] += 1; // present: no rehash
    EXPECT_EQ(map.lookupPtr(1), first) << "after " << n << " entries";
  }
}
