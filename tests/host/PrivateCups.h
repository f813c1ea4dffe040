// A print server of the test's own: cupsd with its configuration, spool, logs and socket in a folder of the
// test, and one queue whose PPD hands the PDF to a filter that records its copies argument and passes the
// document on to a file: device. Programs reach it through CUPS_SERVER (ServerAssignment()). The server is
// stopped, and waited for, when the object goes.
#pragma once
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/ProgramRig.h"

namespace tvx::testing {

class PrivateCups {
public:
    // Starts the server in folder (made here) and adds queue `queue`, the default. False with why on failure.
    bool Start(const std::string& folder, const std::vector<std::string>& env, const std::string& queue,
               std::string* why) {
        namespace fs = std::filesystem;
        root = folder;
        for (const char* sub : {"", "/spool", "/tmp", "/cache", "/state", "/out"}) fs::create_directories(root + sub);
        // The server runs filters as an unprivileged user when started by root: they must reach the folders.
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        for (fs::path p = root; p != p.root_path() && p.string().rfind("/tmp/", 0) == 0; p = p.parent_path())
            fs::permissions(p, open);
        fs::permissions(root + "/out", fs::perms::all);
        socket = root + "/cups.sock";
        // Every request is logged, lookups included (the default logs only actions), so that a test can see
        // what a client asked.
        std::ofstream(root + "/cupsd.conf") << "Listen " << socket << "\nLogLevel info\nAccessLogLevel all\nBrowsing No\nWebInterface No\n"
                                            << "DefaultAuthType None\n<Location />\n Order allow,deny\n Allow all\n"
                                            << "</Location>\n<Policy default>\n <Limit All>\n  Order deny,allow\n"
                                            << "  Allow all\n </Limit>\n</Policy>\n";
        std::ofstream(root + "/cups-files.conf")
            << "ServerRoot " << root << "\nRequestRoot " << root << "/spool\nTempDir " << root << "/tmp\nCacheDir "
            << root << "/cache\nStateDir " << root << "/state\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
            << "AccessLog " << root << "/access_log\nErrorLog " << root << "/error_log\nPageLog " << root
            << "/page_log\nFileDevice Yes\n";
        const std::string filter = root + "/filter.sh";
        std::ofstream(filter) << "#!/bin/sh\necho \"$4\" > '" << root << "/out/copies.part' && mv '" << root
                              << "/out/copies.part' '" << root << "/out/copies'\nexec cat \"${6:--}\"\n";
        fs::permissions(filter, open);
        // The queue's description is compiled by CUPS's own driver compiler from a few lines of source.
        std::ofstream(root + "/pass.drv") << "#include <media.defs>\nManufacturer \"Test\"\nModelName \"Pass\"\n"
                                          << "Version 1.0\nPCFileName \"pass.ppd\"\nColorDevice true\n"
                                          << "Filter application/pdf 0 " << filter << "\n*MediaSize A4\n";
        if (!fs::exists("/usr/bin/ppdc")) {
            *why = "cups-ppdc is a test dependency (scripts/install-deps)";
            return false;
        }
        if (std::system(("ppdc -d '" + root + "' '" + root + "/pass.drv' >/dev/null 2>&1").c_str()) != 0 ||
            !fs::exists(root + "/pass.ppd")) {
            *why = "ppdc made no description of the queue";
            return false;
        }
        if (!fs::exists("/usr/sbin/cupsd")) {
            *why = "cups-daemon is a test dependency (scripts/install-deps)";
            return false;
        }
        if (!server_.Start({"/usr/sbin/cupsd", "-f", "-c", root + "/cupsd.conf", "-s", root + "/cups-files.conf"}, env)) {
            *why = "cupsd did not start";
            return false;
        }
        WaitUntil([&] { return fs::is_socket(socket) || server_.Ended(); });
        if (!fs::is_socket(socket)) {
            *why = "cupsd ended: " + Log("error_log");
            return false;
        }
        for (const std::string& command :
             {"lpadmin -p " + queue + " -E -v 'file://" + root + "/out/job.pdf' -P '" + root + "/pass.ppd'",
              "lpadmin -d " + queue}) {
            std::FILE* pipe = popen((ServerAssignment() + command + " 2>&1").c_str(), "r");
            std::string said;
            for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) said.push_back(char(c));
            if (pipe == nullptr || pclose(pipe) != 0) {
                *why = command + ": " + said;
                return false;
            }
        }
        return true;
    }
    ~PrivateCups() {
        if (server_.pid > 0) {
            server_.Signal(SIGTERM);
            server_.Wait();
        }
    }
    std::string ServerAssignment() const { return "CUPS_SERVER='" + socket + "' "; }
    std::string JobFile() const { return root + "/out/job.pdf"; }
    std::string CopiesFile() const { return root + "/out/copies"; }
    std::string Log(const char* name) const {
        std::ifstream in(root + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string root, socket;

private:
    Program server_;
};

}  // namespace tvx::testing
