/*
 * Forks the children and blocks each on a shared release pipe, then closes the parent's write end
 * so every child wakes at once on end-of-file. Each child writes one result line into a shared
 * results pipe and exits. The parent reads until all writers are gone, then reaps the children and
 * splits the lines.
 */
#include "tests/support/forked_processes.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tikro::testing {

std::vector<std::string> run_in_forked_processes(int count, const std::function<std::string()>& work) {
  int release[2], results[2];
  if (::pipe(release) != 0 || ::pipe(results) != 0) throw std::runtime_error("pipe");
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    // A child that kept its copy of release[1] open would never see end-of-file on the read below.
    if (pid == 0) {
      ::close(release[1]);
      ::close(results[0]);
      char go;
      (void)::read(release[0], &go, 1);  // returns when the parent closes its end
      std::string line;
      try {
        line = work();
      } catch (...) {
        // A throw still yields one line, so each child that gets past work reports something.
        line = "child failed";
      }
      line.push_back('\n');
      // One write under PIPE_BUF: lines of different children never interleave.
      (void)::write(results[1], line.data(), line.size());
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(release[0]);
  ::close(release[1]);
  ::close(results[1]);
  // Reading stops only when every child has closed results[1], which is why the parent closed its
  // own copy first.
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
  ::close(results[0]);
  // Reaping comes after the reads, once every writer has exited or closed its end.
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);

  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.substr(start, end - start));
  }
  return lines;
}

}  // namespace tikro::testing
