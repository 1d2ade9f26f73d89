// DList cursor rules, DListItem ownership for every type code, and the text
// and byte-string forms of values.
#include "diragent/dirlib/typed_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "diragent/dirlib/attribute.h"
#include "diragent/dirlib/byte_string.h"
#include "diragent/dirlib/entry.h"
#include "diragent/dirlib/exception.h"
#include "diragent/dirlib/modification.h"

namespace wytds {
namespace {

// Exercises DList and its DListItem cells: where the cursor stands after each operation, who
// releases a value, and how values turn into text or bytes. A cell holds a pointer, a type code
// and a free function, and the three must fit together; a null free function means that the value
// belongs to someone else. Many checks have no EXPECT of their own, since a wrong release shows up
// only under the sanitizers. The counter is shared by the tests that use CountingFree to observe
// releases, so each of those sets it to zero first.
int released = 0;
void CountingFree(void* p) {
  ++released;
  std::free(p);
}

// Gives an integer of its own on the heap, so that a cell can own it and release it with
// check_free.
std::int32_t* Number(std::int32_t n) {
  auto* p = static_cast<std::int32_t*>(check_malloc(sizeof n));
  *p = n;
  return p;
}

// A list of the owned strings "a", "b", "c".
void FillAbc(DList& list) {
  // strcopy gives each cell its own heap copy; the literals themselves could not be passed to
  // check_free.
  for (const char* s : {"a", "b", "c"}) list.append(strcopy(s), DT_STRING, check_free);
}

// Reads the value at the cursor without moving it.
const char* CursorText(const DList& list) { return static_cast<const char*>(list.getValue()); }

TEST(DList, AppendKeepsCursorBeforeTheNewCell) {
  DList list;
  list.append(strcopy("a"), DT_STRING, check_free);
  EXPECT_EQ(list.size(), 1);
  EXPECT_EQ(list.getCursor(), list.getHead());
  EXPECT_EQ(list.getHead(), list.getTail());
  list.append(strcopy("b"), DT_STRING, check_free);
  EXPECT_STREQ(CursorText(list), "a");
  // The cursor stayed on a while b was appended, so one step reaches the new cell. This call moves
  // the cursor, which is why b is current below.
  EXPECT_STREQ(static_cast<const char*>(list.getNextValue()), "b");
  list.append(strcopy("c"), DT_STRING, check_free);
  EXPECT_STREQ(CursorText(list), "b");
  EXPECT_EQ(list.getTail()->getPrevious()->getPrevious(), list.getHead());
}

TEST(DList, WalkingStopsAtTheEnds) {
  DList list;
  EXPECT_EQ(list.getNextItem(), nullptr);
  EXPECT_EQ(list.getFirstItem(), nullptr);
  // An empty list has no position, which is reported as -1 rather than 0.
  EXPECT_EQ(list.isPosition(), -1);
  FillAbc(list);
  list.getLastItem();
  EXPECT_EQ(list.getNextItem(), nullptr);
  // The failed step leaves the cursor on the last cell instead of running off the list, and the
  // same holds at the head.
  EXPECT_STREQ(CursorText(list), "c");
  list.getFirstItem();
  EXPECT_EQ(list.getPreviousItem(), nullptr);
  EXPECT_STREQ(CursorText(list), "a");
}

TEST(DList, GoTo) {
  DList list;
  EXPECT_FALSE(list.goTo(0));
  FillAbc(list);
  ASSERT_TRUE(list.goTo(1));
  EXPECT_EQ(list.isPosition(), 1);
  // Index 3 is one past the end: the call fails and the cursor stays at 1. A negative index is
  // taken as the head instead of being refused.
  EXPECT_FALSE(list.goTo(3));
  EXPECT_EQ(list.isPosition(), 1);
  EXPECT_TRUE(list.goTo(-5));
  EXPECT_EQ(list.isPosition(), 0);
  EXPECT_TRUE(list.goTo(2));
  EXPECT_STREQ(CursorText(list), "c");
}

TEST(DList, InsertAt) {
  DList list;
  // Insertion needs a cell to go before, so an empty list refuses even index 0. The value is null,
  // which leaves nothing to release after the refusal.
  EXPECT_FALSE(list.insertAt(0, nullptr, DT_STRING, nullptr));
  FillAbc(list);
  ASSERT_TRUE(list.insertAt(0, strcopy("x"), DT_STRING, check_free));
  EXPECT_STREQ(static_cast<const char*>(list.getHead()->getValue()), "x");
  // The cursor is on the cell the new one was put before: the list is x, a, b, c and a is now at
  // position 1.
  EXPECT_STREQ(CursorText(list), "a");
  EXPECT_EQ(list.isPosition(), 1);
  ASSERT_TRUE(list.insertAt(3, strcopy("y"), DT_STRING, check_free));
  // Index 3 was c, so y goes between b and c and the tail does not change.
  EXPECT_STREQ(static_cast<const char*>(list.getTail()->getPrevious()->getValue()), "y");
  // An index equal to the size is refused as well; only append adds behind the tail.
  EXPECT_FALSE(list.insertAt(list.size(), nullptr, DT_STRING, nullptr));
  EXPECT_EQ(list.size(), 5);
}

TEST(DList, RemoveIt) {
  DList list;
  EXPECT_FALSE(list.removeIt());
  FillAbc(list);
  list.goTo(1);
  ASSERT_TRUE(list.removeIt());
  // Removing b moves the cursor on to the following cell.
  EXPECT_STREQ(CursorText(list), "c");
  ASSERT_TRUE(list.removeIt());  // the tail: cursor and tail move back
  EXPECT_STREQ(CursorText(list), "a");
  EXPECT_EQ(list.getTail(), list.getCursor());
  EXPECT_EQ(list.getTail()->getNext(), nullptr);
  ASSERT_TRUE(list.removeIt());  // the only cell
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.getHead(), nullptr);
  EXPECT_EQ(list.getTail(), nullptr);
  EXPECT_EQ(list.getCursor(), nullptr);
  // Appending works only if the removal of the last cell left head, tail and cursor null and not
  // pointing at released memory.
  list.append(strcopy("d"), DT_STRING, check_free);
  EXPECT_EQ(list.size(), 1);
}

TEST(DList, SetCursorAdoptsTheWholeChain) {
  auto* first = new DListItem(strcopy("1"), DT_STRING, check_free);
  auto* second = new DListItem(strcopy("2"), DT_STRING, check_free);
  auto* third = new DListItem(strcopy("3"), DT_STRING, check_free);
  // The links must be set in both directions, since the list finds the head and the tail from the
  // middle cell alone.
  first->setNext(second);
  second->setPrevious(first);
  second->setNext(third);
  third->setPrevious(second);
  DList list;
  FillAbc(list);  // replaced and released
  // The cell passed in becomes the cursor, not the head; the whole chain around it is counted and
  // now belongs to the list.
  list.setCursor(second);
  EXPECT_EQ(list.size(), 3);
  EXPECT_EQ(list.getHead(), first);
  EXPECT_EQ(list.getTail(), third);
  EXPECT_EQ(list.getCursor(), second);
  // A null cursor empties the list and releases the adopted cells.
  list.setCursor(nullptr);
  EXPECT_EQ(list.size(), 0);
  EXPECT_EQ(list.getHead(), nullptr);
}

TEST(DList, AppendOfACellToAnEmptyListAdoptsItsChain) {
  auto* first = new DListItem(strcopy("1"), DT_STRING, check_free);
  auto* second = new DListItem(strcopy("2"), DT_STRING, check_free);
  first->setNext(second);
  second->setPrevious(first);
  DList list;
  list.append(first);
  // The linked second cell is counted too, and it becomes the tail, so the next append goes behind
  // it and does not cut it off.
  EXPECT_EQ(list.size(), 2);
  list.append(new DListItem(strcopy("3"), DT_STRING, check_free));
  EXPECT_EQ(list.size(), 3);
  EXPECT_STREQ(static_cast<const char*>(list.getTail()->getValue()), "3");
}

TEST(DList, ResetFreeFunctionHandsTheValuesOver) {
  released = 0;
  char* values[3];
  {
    DList list;
    // v refers to the array element, so the test keeps its own pointer to each value it puts in
    // the list.
    for (char*& v : values) {
      v = strcopy("v");
      list.append(v, DT_STRING, CountingFree);
    }
    list.resetFreeFunction();
    // Clearing the free functions walks the cells and leaves the cursor on the last one.
    EXPECT_EQ(list.getCursor(), list.getTail());
  }
  EXPECT_EQ(released, 0);
  // The list is gone but its values are not, so the test has to free them.
  for (char* v : values) std::free(v);
}

// Every type code: an owned value is released exactly once with the cell, a
// value without a free function is left alone (the sanitizers report leaks
// and double frees).
TEST(DListItem, OwnershipForEveryTypeCode) {
  auto* binary = static_cast<Dbinary*>(check_malloc(sizeof(Dbinary)));
  *binary = Dbinary{3, strcopy("abc"), check_free};
  {
    DList list;
    list.append(Number(1), DT_BOOL, check_free);
    list.append(Number(2), DT_INT, check_free);
    list.append(Number(3), DT_LONG, check_free);
    // Two allocations hang on this cell: free_binary has to release the bytes through the function
    // stored in the Dbinary, and then the struct.
    list.append(binary, DT_BINARY, free_binary);
    list.append(strcopy("s"), DT_STRING, check_free);
    // Objects made with new are marked kOwnedObject and released according to their type code,
    // because a plain free would skip their destructors.
    list.append(new Attribute("cn", "x"), DT_ATTRIBUTE, kOwnedObject);
    list.append(new Modification(MOD_ADD, std::make_unique<Attribute>("cn", 5)), DT_MODIFICATION, kOwnedObject);
    list.append(new DEntry(strcopy("cn=a"), std::make_unique<AttributeSet>()), DT_ENTRY, kOwnedObject);
    // The entry got its DN as a heap string and releases it only when told how, so without this
    // call the DN would leak.
    static_cast<DEntry*>(list.getTail()->getValue())->setFreeDN(check_free);
    list.append(new DException("x", 601, "y"), DT_EXCEPTION, kOwnedObject);
    EXPECT_EQ(list.size(), 9);
  }
  std::int32_t number = 4;
  Attribute attribute("cn");
  DEntry entry("cn=b");
  DException exception(609);
  {
    // These values live on the stack, so releasing any of them with its cell would be an invalid
    // free.
    DList list;
    list.append(&number, DT_INT, nullptr);
    list.append(&attribute, DT_ATTRIBUTE, nullptr);
    list.append(&entry, DT_ENTRY, nullptr);
    list.append(&exception, DT_EXCEPTION, nullptr);
  }
  EXPECT_EQ(number, 4);
  EXPECT_STREQ(attribute.getName(), "cn");
  EXPECT_EQ(exception.getErrorCode(), 609);
}

TEST(DListItem, SetValueReleasesTheOldValue) {
  released = 0;
  DListItem item(std::malloc(4), DT_INT, CountingFree);
  item.setValue(std::malloc(4));
  EXPECT_EQ(released, 1);
  // resetValue swaps the pointer without releasing the old one, so it is saved here and freed by
  // hand.
  void* second = item.getValue();
  item.resetValue(nullptr);
  EXPECT_EQ(released, 1);
  std::free(second);
}

TEST(DListItem, SetItemReleasesByTheOldType) {
  DListItem item(new Attribute("cn", "x"), DT_ATTRIBUTE, kOwnedObject);
  // The old value has to go by its old type before the new one is stored: an Attribute must be
  // deleted, a string freed.
  item.setItem(strcopy("text"), DT_STRING, check_free);
  EXPECT_STREQ(static_cast<const char*>(item.getValue()), "text");
  item.setItem(new DException(601), DT_EXCEPTION, kOwnedObject);
  EXPECT_EQ(item.getType(), DT_EXCEPTION);
}

TEST(DListItem, SwitchData) {
  DListItem a(strcopy("a"), DT_STRING, check_free);
  DListItem b(Number(7), DT_INT, check_free);
  a.switchData(&b);
  EXPECT_EQ(a.getType(), DT_INT);
  EXPECT_STREQ(static_cast<const char*>(b.getValue()), "a");
  // A null partner is ignored, and the cell keeps its data.
  a.switchData(nullptr);
  EXPECT_EQ(a.getType(), DT_INT);
}

TEST(DListItem, StringValue) {
  // Starts with a function that stringValue would not hand out, so that a call which leaves the
  // out-parameter alone can be told from one which sets it.
  FreeFn release = CountingFree;
  char ab[] = {'a', 'b'};
  Dbinary binary{2, ab, nullptr};
  DListItem item(&binary, DT_BINARY, nullptr);
  char* text = item.stringValue(&release);
  // The two bytes have no terminator, so the text is a new string, and the out-parameter names the
  // function to release it with.
  EXPECT_STREQ(text, "ab");
  EXPECT_EQ(release, check_free);
  std::free(text);

  char nul[] = {'\0', 'a', 'b'};
  Dbinary withNul{3, nul, nullptr};
  DListItem nulItem(&withNul, DT_BINARY, nullptr);
  // A C string would end at the NUL and lose the bytes after it, so there is no text form. A
  // single NUL at the very end, as below, merely serves as the terminator.
  EXPECT_EQ(nulItem.stringValue(&release), nullptr);

  char terminated[] = {'a', 'b', '\0'};
  Dbinary endsInNul{3, terminated, nullptr};
  DListItem endItem(&endsInNul, DT_BINARY, nullptr);
  text = endItem.stringValue(&release);
  EXPECT_STREQ(text, "ab");
  std::free(text);

  std::int32_t n = 42;
  DListItem number(&n, DT_INT, nullptr);
  text = number.stringValue(&release);
  EXPECT_STREQ(text, "42");
  std::free(text);

  char s[] = "abc";
  DListItem string(s, DT_STRING, nullptr);
  // A string is handed out itself and not copied. The null release function tells the caller not
  // to free it.
  EXPECT_EQ(string.stringValue(&release), s);
  EXPECT_EQ(release, nullptr);

  DListItem flag(&n, DT_BOOL, nullptr);
  EXPECT_EQ(flag.stringValue(&release), nullptr);
  release = CountingFree;
  DListItem empty(nullptr, DT_STRING, nullptr);
  EXPECT_EQ(empty.stringValue(&release), nullptr);
  // With no value to convert, the out-parameter keeps what it held before.
  EXPECT_EQ(release, CountingFree);
}

TEST(DListItem, BinaryValue) {
  FreeFn release = nullptr;
  char s[] = "abc";
  DListItem string(s, DT_STRING, nullptr);
  Dbinary* b = string.binaryValue(&release);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 3);
  // Only the Dbinary is new; its data is the string itself, without the terminator in the length.
  // It is valid only as long as the string, and free_binary must not free those bytes.
  EXPECT_EQ(b->data, s);
  EXPECT_EQ(release, free_binary);
  free_binary(b);

  std::int32_t n = -12;
  DListItem number(&n, DT_LONG, nullptr);
  b = number.binaryValue(&release);
  ASSERT_NE(b, nullptr);
  // A number becomes its decimal text, not its bytes in memory. The length is needed to read it,
  // as no terminator is promised.
  EXPECT_EQ(std::string(static_cast<char*>(b->data), b->length), "-12");
  free_binary(b);

  Dbinary raw{1, s, nullptr};
  DListItem binary(&raw, DT_BINARY, nullptr);
  EXPECT_EQ(binary.binaryValue(&release), &raw);
  EXPECT_EQ(release, nullptr);

  DListItem flag(&n, DT_BOOL, nullptr);
  EXPECT_EQ(flag.binaryValue(&release), nullptr);
}

TEST(DListItem, Dumps) {
  std::int32_t seven = 7;
  DListItem number(&seven, DT_INT, nullptr);
  EXPECT_STREQ(number.ToString().get(), "<int, 7>\n");
  EXPECT_STREQ(number.ToString(0, false).get(), "DListItem {\n  type: int\n  value: 7\n}\n");
  DListItem flag(&seven, DT_BOOL, nullptr);
  // Any nonzero integer counts as true, here 7.
  EXPECT_STREQ(flag.ToString(2, true).get(), "  <bool, TRUE>\n");
  char zero[] = {'a', '\0'};
  Dbinary binary{2, zero, nullptr};
  DListItem bytes(&binary, DT_BINARY, nullptr);
  // The dump is stricter than stringValue: here a NUL at the end is enough to give up on the text.
  EXPECT_STREQ(bytes.ToString().get(), "<binary, binary type can not be converted to string>\n");
  DListItem none(nullptr, DT_STRING, nullptr);
  EXPECT_STREQ(none.ToString().get(), "<string, NULL>\n");
  DListItem unknown(&seven, 42, nullptr);
  // For an unknown type code the short form gives null instead of text, so a caller must check
  // before using it; the long form still prints its braces.
  EXPECT_EQ(unknown.ToString(), nullptr);
  EXPECT_STREQ(unknown.ToString(0, false).get(), "DListItem {\n}\n");
  DException x("info", 601, "detail");
  DListItem object(&x, DT_EXCEPTION, nullptr);
  EXPECT_STREQ(object.ToString(0, false).get(),
               "DListItem {\n  type: exception\n  value: \n    DException {\n      infoMsg: info\n"
               "      infoSMsg: detail\n      errorCode: 601\n    }\n}\n");
}

TEST(DList, Dumps) {
  DList list;
  EXPECT_STREQ(list.ToString().get(), "DList {\n}\n");
  FillAbc(list);
  EXPECT_STREQ(list.ToString().get(), "DList {\n<string, a>\n<string, b>\n<string, c>\n}\n");
  // With these arguments the braces are left out and each cell is indented by two; with false,
  // below, the cells appear in their long form.
  EXPECT_STREQ(list.ToString(2, true).get(), "  <string, a>\n  <string, b>\n  <string, c>\n");
  DList one;
  one.append(strcopy("x"), DT_STRING, check_free);
  EXPECT_STREQ(one.ToString(0, false).get(),
               "DList {\n  DListItem {\n    type: string\n    value: x\n  }\n}\n");
}

}  // namespace
}  // namespace wytds
