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
const char* const kTranslated[] = {"README.md", "docs/windows/README.txt", "man/quiltavo.1",
                                   "man/quiltavo-each.1", "man/quiltavo-checked.1"};

TEST(HeadingMap, PairsEveryTranslatedDocument) {
  const std::vector<documents::Twins> map = documents::heading_map();
  for (const char* english : kTranslated) {
    EXPECT_TRUE(
        std::any_of(map.begin(), map.end(),
                    [&](const documents::Twins& twins) { return twins.english == english; }))
        << "docs/headings.map has no block for " << english;
  }
}

// Where a document's headings part from its column of the map, in words
// (gtest would print the Japanese ones as escaped bytes); empty when they
// agree.
std::string difference(const std::string& document, const std::vector<std::string>& found,
                       const std::vector<std::string>& listed) {
  for (size_t i = 0; i < std::max(found.size(), listed.size()); ++i) {
    const std::string has = i < found.size() ? found[i] : "(no more headings)";
    const std::string wants = i < listed.size() ? listed[i] : "(no more headings)";
    if (has != wants) {
      std::string text = document;
      text += ", heading " + std::to_string(i + 1);
      text += ": the document has \"" + has;
      text += "\", docs/headings.map has \"" + wants;
      text += "\"";
      return text;
    }
  }
  return "";
}

TEST(HeadingMap, EachDocumentHasTheSectionsOfItsColumnInOrder) {
  for (const documents::Twins& twins : documents::heading_map()) {
    EXPECT_FALSE(twins.english_headings.empty()) << twins.english << " has no headings in the map";
    EXPECT_EQ(difference(twins.english, documents::headings(twins.english), twins.english_headings),
              "");
    EXPECT_EQ(
        difference(twins.japanese, documents::headings(twins.japanese), twins.japanese_headings),
        "");
  }
}

}  // namespace
