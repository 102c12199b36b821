#pragma once

#include <map>
#include <string>
#include <vector>

// A child program's argument and environment vectors, ready for execve. Built before
// the fork, because the parent may run threads and the child may then only exec.
// The environment is this process's, with `env` laid over it (an empty value removes
// the variable). Neither copied nor moved: the vectors point into its strings.
class CChildCommand {
public:
    CChildCommand(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env);
    CChildCommand(const CChildCommand&) = delete;
    CChildCommand& operator=(const CChildCommand&) = delete;

    char* const* Argv() const { return m_argv.data(); }
    char* const* Envp() const { return m_envp.data(); }

private:
    std::vector<std::string> m_vecArgs;
    std::vector<std::string> m_vecEnv;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};
