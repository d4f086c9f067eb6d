/*
 * Signs the user in to Microsoft by device code, or out again, from the command line. Both
 * commands refuse arguments before opening the database, then build the sign-in object from the
 * stored settings. Signing in starts the flow, prints the address and code, and polls until it
 * ends.
 */
#include <ostream>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/stop_on_signals.h"
#include "base/errors.h"
#include "base/text.h"
#include "sources/microsoft_sign_in.h"
#include "store/migrations.h"
#include "store/settings.h"

namespace mirelda::app {
namespace {

void refuseArguments(const CommandContext& context, std::string_view usage) {
    // For `sign-in now` the message is "Unknown argument now. Usage: mirelda sign-in".
    if (!context.args.empty()) {
        throw base::UsageError("Unknown argument " + context.args.front() + ". Usage: mirelda " +
                               std::string(usage));
    }
}

}  // namespace

int signInCommand(CommandContext& context) {
    refuseArguments(context, "sign-in");
    auto db = openProgramDatabase(context);
    auto settings = loadCommandSettings(context, db);
    if (!settings.isFilled(store::field::teamsClientId)) {
        context.err << "Set the client ID of your Azure app in teams.client_id first: mirelda config set "
                       "teams.client_id CLIENT_ID.\n";
        return exitFailure;
    }
    auto signIn = sources::MicrosoftSignIn::fromSettings(settings, db);
    // Created before the first request, so that one stop token covers both starting the flow and
    // polling.
    StopOnSignals interrupt;
    auto flow = signIn.startDeviceFlow(interrupt.token());
    // Flushed at once: the user acts on this line while the command waits.
    context.out << "Open " << flow.verificationUri << " and enter the code " << flow.userCode << std::endl;
    signIn.pollToken(flow, interrupt.token());
    context.out << "Signed in. Teams meetings will now be collected." << std::endl;
    return exitSuccess;
}

int signOutCommand(CommandContext& context) {
    refuseArguments(context, "sign-out");
    auto db = openProgramDatabase(context);
    auto signIn = sources::MicrosoftSignIn::fromSettings(loadCommandSettings(context, db), db);
    // Having nothing to sign out of still exits with success.
    context.out << (signIn.signOut() ? "Signed out." : "Not signed in.") << "\n";
    return exitSuccess;
}

}  // namespace mirelda::app
