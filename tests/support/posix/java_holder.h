// A real JVM for the Java phase's tests on Linux: a small program, compiled
// with javac on first use, that fills part of its heap with ballast and then
// holds the given markers as Java strings until its standard input closes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrel::test {

class JavaHolder {
 public:
  // Ballast of one repeated byte per piece, or a mixture like a real heap's
  // (identifier text, UTF-16 text, numbers, zeros, noise), for benchmarks.
  enum class Ballast { plain, heap_like };

  // `markers` are passed reversed and turned round inside the JVM after the
  // ballast is allocated, so that neither the class file, nor the command
  // line, nor the first part of the heap holds them. `heap`: -Xms and -Xmx.
  JavaHolder(const std::vector<std::string>& markers, int ballast_mib, const std::string& heap,
             Ballast ballast = Ballast::plain);
  ~JavaHolder();
  JavaHolder(const JavaHolder&) = delete;
  JavaHolder& operator=(const JavaHolder&) = delete;

  pid_t pid() const { return pid_; }
  // True once the program said it holds its markers.
  bool ready() const { return ready_; }
  // Why it is not ready (no JDK, the compiler failed, the JVM ended).
  const std::string& problem() const { return problem_; }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  bool ready_ = false;
  std::string problem_;
};

}  // namespace kestrel::test
