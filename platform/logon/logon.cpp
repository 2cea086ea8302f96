// PAM transactions of the logon check.
#include "platform/logon/logon.h"

#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>

namespace platform::logon {
namespace {

// Handed to PAM as the conversation's data pointer and read back in converse. Both pointers are
// borrowed from logonCheck, so the strings must outlive the transaction. Neither is null there: a
// null password has already become "".
struct Credentials {
    const char* user;
    const char* password;
};

// Answers hidden prompts with the password and shown ones with the user name. PAM frees the
// responses (and their texts) itself.
int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0 || !messages || !responses) return PAM_CONV_ERR;
    const auto* credentials = static_cast<const Credentials*>(data);
    // Zeroed memory leaves resp null for messages that get no answer, which is also how the
    // cleanup below tells filled entries from empty ones. It has to come from the malloc family
    // because PAM releases it with free.
    auto* answers = static_cast<pam_response*>(calloc(size_t(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char* answer = nullptr;
        switch (messages[i]->msg_style) {
            case PAM_PROMPT_ECHO_OFF: answer = credentials->password; break;
            case PAM_PROMPT_ECHO_ON: answer = credentials->user; break;
            default: break;  // PAM_ERROR_MSG, PAM_TEXT_INFO: nothing to answer
        }
        if (!answer) continue;
        answers[i].resp = strdup(answer);
        if (!answers[i].resp) {
            // Undoes the entries before i, wiping each copy before freeing it since it may hold
            // the password. *responses is not yet set, so PAM never sees a half-filled array.
            for (int j = 0; j < i; ++j) {
                if (answers[j].resp) {
                    explicit_bzero(answers[j].resp, strlen(answers[j].resp));
                    free(answers[j].resp);
                }
            }
            free(answers);
            return PAM_BUF_ERR;
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

void setText(std::string* errorText, pam_handle_t* handle, int code) {
    if (!errorText) return;
    if (code == PAM_SUCCESS) {
        errorText->clear();
        return;
    }
    const char* text = pam_strerror(handle, code);
    errorText->assign(text ? text : "");
}

bool domainGiven(const char* domain) {
    return domain && domain[0] && strcmp(domain, "*NULL") != 0;
}

}  // namespace

const char* serviceName(int logonType) {
    switch (logonType) {
        case kLogonInteractive: return kServiceInteractive;
        case kLogonNetwork: return kServiceNetwork;
        case kLogonBatch: return kServiceBatch;
        default: return nullptr;
    }
}

std::string pamUserName(const char* user, const char* domain) {
    std::string name = user ? user : "";
    if (domainGiven(domain)) {
        name += '@';
        name += domain;
    }
    return name;
}

int logonCheck(const char* user, const char* domain, const char* password, int logonType,
               const char* remoteHost, std::string* errorText) {
    const char* service = serviceName(logonType);
    if (!service) {
        setText(errorText, nullptr, PAM_SERVICE_ERR);
        return PAM_SERVICE_ERR;
    }
    if (!user || !user[0]) {
        setText(errorText, nullptr, PAM_USER_UNKNOWN);
        return PAM_USER_UNKNOWN;
    }
    // Must stay alive and unchanged until pam_end, because credentials.user points into it.
    const std::string name = pamUserName(user, domain);
    Credentials credentials{name.c_str(), password ? password : ""};
    const pam_conv conversation{converse, &credentials};
    pam_handle_t* handle = nullptr;
    int code = pam_start(service, name.c_str(), &conversation, &handle);
    if (code != PAM_SUCCESS) {
        setText(errorText, handle, code);
        if (handle) pam_end(handle, code);
        return code;
    }
    // From here each step runs only while code is still PAM_SUCCESS, so the first failure is the
    // one reported. A right password for an account barred from the service passes
    // pam_authenticate and is then refused by pam_acct_mgmt.
    if (remoteHost && remoteHost[0]) code = pam_set_item(handle, PAM_RHOST, remoteHost);
    if (code == PAM_SUCCESS) code = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (code == PAM_SUCCESS) code = pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // The text is fetched before pam_end, which invalidates the handle that pam_strerror takes.
    setText(errorText, handle, code);
    pam_end(handle, code);
    return code;
}

}  // namespace platform::logon
