// The examples of docs/procedure.md: every ```yaml block there is a whole
// procedure file, and each one must load with the strict loader, so the page
// cannot drift from what a run accepts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "procedure/loader/loader.h"
#include "test_dir.h"

namespace zr::procedure::loader {
namespace {

struct DocExample {
  size_t line = 0;  // of the opening fence, counted from 1
  std::string text;
};

std::vector<DocExample> yaml_examples(const std::string& markdown) {
  std::vector<DocExample> out;
  std::istringstream in(markdown);
  std::string line;
  size_t number = 0;
  DocExample* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr) {
      if (line == "```yaml") {
        out.push_back(DocExample{number, {}});
        open = &out.back();
      }
    } else if (line.starts_with("```")) {
      open = nullptr;
    } else {
      open->text += line;
      open->text += '\n';
    }
  }
  EXPECT_EQ(open, nullptr) << "the ```yaml block at line " << out.back().line << " is never closed";
  return out;
}

TEST(ProcedureDoc, EveryYamlExampleLoads) {
  const std::string doc_path = std::string(ZR_SOURCE_DIR) + "/docs/procedure.md";
  std::ifstream file(doc_path, std::ios::binary);
  ASSERT_TRUE(file) << "cannot read " << doc_path;
  std::stringstream markdown;
  markdown << file.rdbuf();

  const std::vector<DocExample> examples = yaml_examples(markdown.str());
  ASSERT_FALSE(examples.empty()) << doc_path << " has no ```yaml examples";
  for (const DocExample& example : examples) {
    test::TempDir dir;
    const auto path = dir.write("procedure.yaml", example.text);
    auto loaded = load_procedure_definition(path);
    EXPECT_TRUE(loaded.has_value()) << "docs/procedure.md, the ```yaml block at line " << example.line << ": "
                                    << (loaded ? std::string() : loaded.error());
  }
}

}  // namespace
}  // namespace zr::procedure::loader
