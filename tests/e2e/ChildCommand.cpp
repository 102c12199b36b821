/*
 * Builds the argument and environment arrays of a child process: first the strings, then the
 * null-terminated pointer arrays over them.
 */
#include "ChildCommand.h"

extern char** environ;

CChildCommand::CChildCommand(const std::string& program, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env)
{
    m_vecArgs = {program};
    m_vecArgs.insert(m_vecArgs.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('='))))
            m_vecEnv.push_back(entry);
    }
    for (const auto& [name, value] : env)
        if (!value.empty())
            m_vecEnv.push_back(name + "=" + value);
    // Pointers are taken only once both string vectors are complete, since a later push_back could
    // move the strings and leave them dangling.
    for (std::string& a : m_vecArgs)
        m_argv.push_back(a.data());
    m_argv.push_back(nullptr);
    for (std::string& e : m_vecEnv)
        m_envp.push_back(e.data());
    m_envp.push_back(nullptr);
}
