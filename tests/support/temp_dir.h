// A fresh temporary directory for one test, removed with everything in it
// when the object goes.
//
//   TempDir dir;
//   std::string path = dir.write("input.txt", "10.0.0.1\n");
//
// Failures to make the directory or write a file throw std::runtime_error,
// which GoogleTest reports as a failure of the test that hit it.
#pragma once

#include <string>
#include <string_view>

namespace netsift::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path()/name, whether or not it exists.
  std::string file(std::string_view name) const;
  // Writes `content` to the file `name` (made or replaced); returns its path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace netsift::testing
