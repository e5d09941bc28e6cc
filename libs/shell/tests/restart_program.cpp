// Appends "start N: <argument>" to the file named by its first argument and restarts itself
// through the shell until it has started twice.
#include <fstream>
#include <string>

#include "shell/shell.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  shell::remember_arguments(argc, argv);
  int starts = 0;
  {
    std::ifstream in(argv[1]);
    std::string line;
    while (std::getline(in, line)) ++starts;
  }
  std::ofstream(argv[1], std::ios::app) << "start " << starts + 1 << ": " << argv[2] << "\n";
  if (starts + 1 >= 2) return 0;
  shell::Config config;
  config.identity = {"tovrin", "0.1.20", "app.tovrin.restart-test"};
  shell::App app(config, {}, {});
  app.restart();
}
