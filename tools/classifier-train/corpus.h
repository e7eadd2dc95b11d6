// The labelled prompt corpus: one file per intent label, named "<intent>.tsv", each line
//   <split> TAB <language> TAB <task domain> TAB <prompt>
// where split is "t" (training) or "h" (held out). In the prompt, "\n", "\t" and "\\"
// stand for a line feed, a tab and a backslash. Empty lines and lines that begin with "#"
// are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace classifier_train {

struct Example {
  bool held_out = false;
  std::string intent;
  std::string language;
  std::string domain;
  std::string text;
};

// Reads one corpus file; the intent is the file's name without ".tsv".
base::Result<std::vector<Example>> read_corpus_file(const std::string& path);

// Parses the text of one corpus file for `intent`; `origin` names it in errors.
base::Result<std::vector<Example>> parse_corpus(std::string_view text, std::string_view intent,
                                                std::string_view origin);

}  // namespace classifier_train
