// Each English user document and its Japanese twin have the same sections
// in the same order: docs/headings.map pairs their headings, and each
// document must have exactly the headings of its column. A section added to
// one language and not to the other, or to a document and not to the map,
// fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "documents.h"

namespace {

// The users' documents that have a Japanese twin.
const char* const kTranslated[] = {"README.md", "docs/windows/README.txt", "man/quiltavo.1"};

TEST(HeadingMap, PairsEveryTranslatedDocument) {
  const std::vector<documents::Twins> map = documents::heading_map();
  for (const char* english : kTranslated) {
    EXPECT_TRUE(
        std::any_of(map.begin(), map.end(),
                    [&](const documents::Twins& twins) { return twins.english == english; }))
        << "docs/headings.map has no block for " << english;
  }
}

TEST(HeadingMap, EachDocumentHasTheSectionsOfItsColumnInOrder) {
  for (const documents::Twins& twins : documents::heading_map()) {
    EXPECT_FALSE(twins.english_headings.empty()) << twins.english << " has no headings in the map";
    EXPECT_EQ(documents::headings(twins.english), twins.english_headings)
        << twins.english << " and its column of docs/headings.map differ";
    EXPECT_EQ(documents::headings(twins.japanese), twins.japanese_headings)
        << twins.japanese << " and its column of docs/headings.map differ";
  }
}

}  // namespace
