// The user documents as the tests read them: their headings, their tested
// recipes, and the map that pairs each English document with its Japanese
// twin (docs/headings.map).

#ifndef QUILTAVO_TESTS_DOCUMENTS_H
#define QUILTAVO_TESTS_DOCUMENTS_H

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace documents {

// The lines of a file of the source tree, without the byte-order mark that
// the Windows documents begin with.
inline std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(std::string(QUILTAVO_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path << " cannot be read";
  std::vector<std::string> result;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    result.push_back(line);
  }
  if (!result.empty() && result.front().rfind("\xEF\xBB\xBF", 0) == 0) {
    result.front().erase(0, 3);
  }
  return result;
}

inline bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A Markdown fence, which may be indented under a list item.
inline bool is_fence(const std::string& line) {
  return line.find_first_not_of(' ') != std::string::npos &&
         line.compare(line.find_first_not_of(' '), 3, "```") == 0;
}

// A plain-text title's underline: three or more of "=" or of "-".
inline bool is_underline(const std::string& line) {
  return line.size() >= 3 && (line.find_first_not_of('=') == std::string::npos ||
                              line.find_first_not_of('-') == std::string::npos);
}

// The headings of a document, as written: in Markdown the "#" lines outside
// the fenced blocks; in a .txt the lines above an underline; in a manual
// page the .SH and .SS lines.
inline std::vector<std::string> headings(const std::string& path) {
  const std::vector<std::string> text = lines(path);
  std::vector<std::string> found;
  bool fenced = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& line = text[i];
    if (ends_with(path, ".md")) {
      if (is_fence(line)) {
        fenced = !fenced;
      } else if (!fenced && line.rfind('#', 0) == 0) {
        found.push_back(line);
      }
    } else if (ends_with(path, ".txt")) {
      if (!line.empty() && i + 1 < text.size() && is_underline(text[i + 1])) {
        found.push_back(line);
      }
    } else if (line.rfind(".SH ", 0) == 0 || line.rfind(".SS ", 0) == 0) {
      found.push_back(line);
    }
  }
  return found;
}

struct Recipe {
  std::string name;
  std::string code;
};

// The tested recipes of a document, in order: in Markdown the fenced block
// after the line "<!-- tested: NAME -->", and the output shown after
// "<!-- output: NAME -->" (named "output: NAME"); in a manual page the lines
// after the comment ".\" tested: NAME" up to its ".EE"; in a .txt the lines
// between "---- NAME ----" and "---- end of NAME ----".
inline std::vector<Recipe> recipes(const std::string& path) {
  const std::vector<std::string> text = lines(path);
  const bool markdown = ends_with(path, ".md");
  const bool manual = ends_with(path, ".1");
  std::vector<Recipe> found;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& line = text[i];
    std::string name;
    std::string end;
    if (markdown) {
      // A shown output is named apart from the recipe it shows.
      for (const char* kind : {"tested", "output"}) {
        const std::string begin = std::string("<!-- ").append(kind).append(": ");
        if (line.rfind(begin, 0) == 0 && ends_with(line, " -->") &&
            line.size() > begin.size() + 4) {
          name = std::string(kind) == "output" ? "output: " : "";
          name.append(line, begin.size(), line.size() - begin.size() - 4);
        }
      }
      end = "```";
    } else if (manual) {
      const std::string begin = ".\\\" tested: ";
      if (line.rfind(begin, 0) == 0 && line.size() > begin.size()) {
        name = line.substr(begin.size());
      }
      end = ".EE";
    } else if (line.rfind("---- ", 0) == 0 && ends_with(line, " ----") && line.size() > 10 &&
               line.rfind("---- end of ", 0) != 0) {
      name = line.substr(5, line.size() - 10);
      end = "---- end of " + name + " ----";
    }
    if (name.empty()) {
      continue;
    }
    Recipe recipe{name, ""};
    size_t j = i + 1;
    if (markdown) {
      EXPECT_TRUE(j < text.size() && is_fence(text[j])) << path << ": no block after " << line;
      ++j;
    }
    for (; j < text.size() && text[j] != end; ++j) {
      recipe.code += text[j] + "\n";
    }
    EXPECT_LT(j, text.size()) << path << ": the recipe " << recipe.name << " has no end";
    found.push_back(recipe);
    i = j;
  }
  return found;
}

// A recipe's code with its comments taken out, so that a translated comment
// makes no difference; an output is taken whole. A recipe named *.cmd or *.bat is for cmd, whose
// comments are the lines that begin with "rem"; any other is for the shell,
// whose comments run from a "#" at the start of a word to the end of the line.
inline std::string without_comments(const Recipe& recipe) {
  if (recipe.name.rfind("output: ", 0) == 0) {
    return recipe.code;  // the tool's output, which has no comments
  }
  const bool cmd = ends_with(recipe.name, ".cmd") || ends_with(recipe.name, ".bat");
  std::istringstream in(recipe.code);
  std::string code;
  std::string line;
  while (std::getline(in, line)) {
    const size_t first = line.find_first_not_of(" \t");
    bool comment_line = false;
    if (cmd) {
      std::string word = first == std::string::npos ? "" : line.substr(first, 4);
      for (char& c : word) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      comment_line = word == "rem" || word == "rem ";
    } else {
      size_t at = line.find('#');
      while (at != std::string::npos && at > 0 && line[at - 1] != ' ' && line[at - 1] != '\t') {
        at = line.find('#', at + 1);
      }
      if (at != std::string::npos) {
        comment_line = at == first;
        line.erase(at);
        line.erase(line.find_last_not_of(" \t") + 1);
      }
    }
    if (!comment_line) {
      code += line + "\n";
    }
  }
  return code;
}

// One pair of docs/headings.map: the two documents and their headings.
struct Twins {
  std::string english;
  std::string japanese;
  std::vector<std::string> english_headings;
  std::vector<std::string> japanese_headings;
};

// Splits "LEFT | RIGHT" at its one " | ".
inline bool split_pair(const std::string& line, std::string& left, std::string& right) {
  const size_t bar = line.find(" | ");
  if (bar == std::string::npos || line.find(" | ", bar + 1) != std::string::npos) {
    return false;
  }
  left = line.substr(0, bar);
  right = line.substr(bar + 3);
  return !left.empty() && !right.empty();
}

inline std::vector<Twins> heading_map() {
  std::vector<Twins> map;
  for (const std::string& line : lines("docs/headings.map")) {
    if (line.empty() || line[0] == ';') {
      continue;
    }
    std::string left;
    std::string right;
    if (line.front() == '[' && line.back() == ']' &&
        split_pair(line.substr(1, line.size() - 2), left, right)) {
      map.push_back({left, right, {}, {}});
    } else if (!map.empty() && split_pair(line, left, right)) {
      map.back().english_headings.push_back(left);
      map.back().japanese_headings.push_back(right);
    } else {
      ADD_FAILURE() << "docs/headings.map: not a pair of documents or of headings: " << line;
    }
  }
  return map;
}

}  // namespace documents

#endif  // QUILTAVO_TESTS_DOCUMENTS_H
