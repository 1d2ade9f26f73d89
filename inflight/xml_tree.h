// The element tree that the in-flight XML reader builds from the expat
// parser's callbacks: ZebTree (the tree with its error state and limits)
// and ZebElement (one element, which owns its children).
//
// Element data holds the character data of an element in Latin-1, exactly
// as it stood: white space inside a value is kept. Data of an element that
// has children (the white space between them) is dropped.
#ifndef ZEB_INFLIGHT_XML_TREE_H_
#define ZEB_INFLIGHT_XML_TREE_H_

#include <expat.h>

#include <cstdint>
#include <vector>

#include "inflight/xml_string.h"

class ZebTree;

class ZebElement {
 public:
  // An element named name under parent (null for the root); it becomes the
  // parent's first child when the parent has none.
  ZebElement(ZebTree* tree, ZebElement* parent, const char* name);
  // Deletes the children, one sibling after the other.
  ~ZebElement();
  ZebElement(const ZebElement&) = delete;
  ZebElement& operator=(const ZebElement&) = delete;

  const ZebString& name() const { return name_; }
  const ZebString& data() const { return data_; }
  ZebElement* parent() const { return parent_; }
  ZebElement* nextSibling() const { return next_; }
  ZebElement* firstChild() const { return firstChild_; }

  // Sets the first child, only when there is none.
  void setFirstChild(ZebElement* e);
  // Makes e the last child.
  void addChild(ZebElement* e);
  // The first child named name, or null. The first call indexes the
  // children by name, so that a document of many routes is read in linear
  // time; the children must not change afterwards.
  ZebElement* child(const char* name);

  // Appends n characters to the data.
  void setData(const char* text, uint32_t n) { data_.append(text, n); }
  void clearData() { data_ = ""; }

 private:
  ZebElement* parent_;
  ZebString name_;
  ZebString data_;
  ZebElement* next_ = nullptr;
  ZebElement* prev_ = nullptr;
  ZebElement* firstChild_ = nullptr;
  ZebElement* lastChild_ = nullptr;
  // Open-addressed hash table of the first child of each name (null: free).
  std::vector<ZebElement*> byName_;
};

class ZebTree {
 public:
  // A tree without limits (the writer's); the reader sets its limits.
  ZebTree();
  // Deletes the root and with it every element.
  ~ZebTree();
  ZebTree(const ZebTree&) = delete;
  ZebTree& operator=(const ZebTree&) = delete;

  // Elements nested deeper than depth, or more than count elements in all,
  // put the tree in error.
  void setLimits(uint32_t depth, uint32_t count);

  ZebElement* root() const { return root_; }
  ZebElement* current() const { return current_; }
  void setCurrent(ZebElement* e) { current_ = e; }
  // Root and current both become e.
  void setRoot(ZebElement* e) { root_ = current_ = e; }
  // Current becomes its parent.
  void pop();

  // Keeps the first error text; ignored once out of memory.
  void setError(const char* text);
  void setNoMemoryError() { noMemory_ = 1; }
  int noMemoryError() const { return noMemory_; }
  bool inError() const { return noMemory_ != 0 || error_.size() != 0; }
  // "Out of memory", the error text, or null when the tree is not in error.
  const char* error() const;

  // Counts a new element at the current depth + 1; false (the tree then in
  // error) when a limit would be passed.
  bool admit();

 private:
  ZebElement* current_ = nullptr;
  ZebElement* root_ = nullptr;
  int noMemory_ = 0;
  ZebString error_;
  uint32_t depth_ = 0;
  uint32_t count_ = 0;
  uint32_t maxDepth_ = UINT32_MAX;
  uint32_t maxCount_ = UINT32_MAX;
};

// Callbacks of the expat parser; the user data is the ZebTree. Each does
// nothing while the tree is in error.
void XMLCALL zebStartElement(void* tree, const XML_Char* name, const XML_Char** attributes);
void XMLCALL zebEndElement(void* tree, const XML_Char* name);
void XMLCALL zebElementData(void* tree, const XML_Char* characters, int count);

// The first element named name among first, its descendants and its
// following siblings, in document order; null when none.
ZebElement* zebFindElement(ZebElement* first, const char* name);

// Longest data of one element, in bytes.
inline constexpr uint32_t ZEB_ELEMENT_DATA_LIMIT = 4095;

#endif  // ZEB_INFLIGHT_XML_TREE_H_
