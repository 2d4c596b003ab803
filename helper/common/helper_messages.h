// Every text the helper shows the application. They are part of the
// interface with the application: change none without changing it too.
// Texts that name a platform service read as the platform has it: macOS's
// on Apple platforms, CUPS's and systemd's on Linux.
#pragma once

namespace quillpost::helper::messages {

// Top-level report.
// Followed by the message and a newline on standard error.
inline constexpr char kReportPrefix[] = "Quillpost printer helper: ";
// ReplyMessage puts this in place of an empty message. HelperMain reports an exception that is not
// a HelperError with "", so this is also what the application sees for those.
inline constexpr char kHelperFailed[] = "Printer helper failed.";

// Command line.
inline constexpr char kUnknownOperation[] = "Unknown printer helper operation.";
// Raised when the argument count and first word fit none of the forms in Dispatch: no arguments at
// all, or --verify-component with a path but no identifier. A single unrecognised word gets
// kUnknownOperation instead.
inline constexpr char kExpectedArguments[] =
    "Expected --client, --install, --enable, --daemon, or --uninstall.";
// Raised before PrintInstallerResult is called, when the word after --installer-result is not
// --install, --enable or --uninstall.
inline constexpr char kUnknownInstallerResult[] = "Unknown installer result operation.";
inline constexpr char kNotAvailable[] =
    "This printer helper operation is not available in this build.";

// Message channel.
inline constexpr char kCannotEncode[] = "Cannot encode helper message.";
inline constexpr char kInvalidRequest[] = "Invalid helper request.";
inline constexpr char kRequestTooLarge[] = "Helper request is too large.";
inline constexpr char kUntrustedService[] = "Untrusted printer helper service.";

// Client relay.
inline constexpr char kMissingRequest[] = "Missing helper request.";
inline constexpr char kDisconnected[] = "Printer helper disconnected.";
inline constexpr char kConnectionFailed[] = "Printer connection failed.";
#ifdef __APPLE__
// Both branches define the same name, so callers compile unchanged and only the wording follows
// the platform. The command title "Enable Printing Support" also appears in the Linux text and in
// kPrintingRemoved, so renaming the command means changing all three.
inline constexpr char kServiceDisabled[] =
    "Printing support was removed by an administrator. Use Enable Printing Support from the "
    "Quillpost menu to reinstall it.";
#else
inline constexpr char kServiceDisabled[] =
    "Printing support was removed by an administrator. Use Enable Printing Support in "
    "Quillpost to reinstall it.";
#endif
// Kept apart from kSetupRequired because the user's next step differs: restart or contact support
// here, set up or repair there.
inline constexpr char kServiceUnavailable[] =
    "The installed printer service is unavailable. Please restart Quillpost or contact support.";
inline constexpr char kSetupRequired[] = "Quillpost printer setup or repair is required.";

// Reply codes.
inline constexpr char kCodeServiceDisabled[] = "service-disabled";
// Codes are the same on both platforms, while a text such as kServiceDisabled is not, so a
// comparison should use the code. The reply from ReportFailure has no code, only "ok" and
// "message", so a reader must cope without one.
inline constexpr char kCodeServiceUnavailable[] = "service-unavailable";
inline constexpr char kCodeRepairRequired[] = "repair-required";
inline constexpr char kCodeSetupRequired[] = "setup-required";

// Daemon.
#ifdef __APPLE__
inline constexpr char kNotLaunchedByLaunchd[] = "The printer service must be launched by launchd.";
#else
// The constant keeps its launchd name although the Linux text speaks of systemd, so the code that
// uses it needs no platform branch.
inline constexpr char kNotLaunchedByLaunchd[] = "The printer service must be started by systemd.";
#endif
inline constexpr char kAlreadyRunning[] = "Printer helper is already running.";
inline constexpr char kCannotStartSocket[] = "Cannot start printer helper socket.";
// Followed by the error number.
inline constexpr char kAcceptFailedPrefix[] = "Quillpost helper accept failed: ";
inline constexpr char kUnsupportedInstallerRequest[] = "Unsupported installer request.";
// Not the same as kUnknownOperation, which Dispatch raises for a word on the command line.
inline constexpr char kUnsupportedOperation[] = "Unsupported printer helper operation.";
inline constexpr char kIncompleteInstallation[] =
    "Printer installation is not complete. Please retry setup.";
inline constexpr char kComponentsNeedRepair[] = "The installed printer components need repair.";

// Client and process verification.
inline constexpr char kCannotAuthenticateClient[] = "Cannot authenticate local client.";
inline constexpr char kClientExited[] = "Printer client exited.";
inline constexpr char kCannotIdentifyClient[] = "Cannot identify local client.";
inline constexpr char kProcessGone[] = "Printer process is no longer running.";
inline constexpr char kClientOwnershipMismatch[] = "Client ownership mismatch.";
inline constexpr char kApplicationExited[] = "Quillpost exited.";
inline constexpr char kUnsignedBuild[] = "The printer helper requires a Developer ID signed build.";
// Nearly the same as kInvalidComponentRequirement below. The failure reply from ReportFailure
// carries neither the error domain nor the exit status, so the word "component" is what tells the
// two apart there.
inline constexpr char kInvalidRequirement[] = "Invalid signing requirement.";
inline constexpr char kUntrustedClient[] = "Untrusted printer client.";
#ifdef __APPLE__
inline constexpr char kUnknownUser[] = "Unknown Mac user.";
#else
inline constexpr char kUnknownUser[] = "Unknown Linux user.";
#endif
inline constexpr char kServerOwnershipMismatch[] = "Print service ownership mismatch.";
inline constexpr char kUnexpectedServerLocation[] = "Unexpected print server location.";
inline constexpr char kPrintServerExited[] = "Print server exited.";

// Component verification.
inline constexpr char kUnknownComponentIdentity[] = "Unknown printer component identity.";
inline constexpr char kInvalidComponentExecutable[] = "Invalid component executable.";
inline constexpr char kInvalidComponentRequirement[] = "Invalid component signing requirement.";
inline constexpr char kInvalidComponentSignature[] =
    "The printer component signature or identity is invalid.";

// Installer completion records.
inline constexpr char kCannotPrepareRecord[] = "Cannot prepare installer completion record.";
inline constexpr char kCannotRecordCompletion[] = "Cannot record installer completion.";
inline constexpr char kCannotInspectResultDirectory[] =
    "Cannot inspect installer result directory.";
inline constexpr char kUntrustedResultDirectory[] = "Untrusted installer result directory.";
inline constexpr char kCannotReadRecord[] = "Cannot read installer completion record.";
inline constexpr char kUntrustedRecord[] = "Untrusted installer completion record.";

// Directories and installation state.
inline constexpr char kCannotCreateDirectory[] = "Cannot create helper directory.";
// Raised by Directory after the path exists, when it is a symbolic link, belongs to another user
// than the effective one, or can be written by group or others. Mode 0775 masked with 022 leaves
// 020 and fails; 0755 leaves 0 and passes.
inline constexpr char kUnsafeDirectory[] = "Unsafe helper directory permissions.";
inline constexpr char kCannotInspectInstallation[] = "Cannot inspect printer installation files.";
inline constexpr char kInstallationUnreadable[] = "Printer installation state is unreadable.";

// Printing-system administration.
inline constexpr char kCannotStartCommand[] = "Cannot start printer administration command.";
// RunCommand raises this only after it has killed the command and waited for it, so no child is
// left behind. If the command has ended but a descendant still holds the pipe open, this error
// does not occur: reading stops at the deadline and the output so far is used.
inline constexpr char kCommandTimedOut[] = "Printer administration timed out.";
#ifdef __APPLE__
// Run raises this as a PrinterCommandError for a non-zero status, while RunCommand returns that
// status to its caller. ReportFailure passes on only the text, so the number stays inside the
// helper.
inline constexpr char kCommandFailed[] =
    "Printer administration failed. Check the macOS printing service.";
inline constexpr char kCannotConnectPrinting[] = "Cannot connect to macOS printing.";
#else
// The status that goes with this text can be a signal number: a command ended by SIGKILL gives 9,
// the same as one that exited with 9.
inline constexpr char kCommandFailed[] =
    "Printer administration failed. Check the CUPS printing service.";
inline constexpr char kCannotConnectPrinting[] = "Cannot connect to the CUPS printing service.";
#endif

// Cleanup journal.
inline constexpr char kInvalidPrinterOwner[] = "Invalid printer owner.";
inline constexpr char kCannotPreserveJournal[] = "Cannot preserve damaged printer cleanup state.";
inline constexpr char kPreservedJournal[] =
    "Quillpost preserved an unreadable cleanup journal; stale queues will be reconciled when "
    "their owners reconnect.";
// ReplaceFileAtomically only returns false, so its caller has to choose the text that names the
// state being saved.
inline constexpr char kCannotPersistJournal[] = "Cannot persist printer cleanup state.";
// SyncPath raises this when the open or the flush fails. It opens without following links, so a
// path whose last part is a symbolic link ends here as well.
inline constexpr char kCannotSync[] = "Cannot sync printer state.";
inline constexpr char kInvalidRecoveryRecord[] = "Invalid printer recovery record.";
inline constexpr char kRemovalPending[] = "Queue removal is still pending.";
// Followed by the attempt number, "): ", the message and what is left.
inline constexpr char kCleanupFailedPrefix[] = "Quillpost queue cleanup failed (attempt ";
inline constexpr char kCannotRemoveOrphan[] = "Cannot remove an orphaned Quillpost printer.";

// Installation transaction.
inline constexpr char kInvalidInstallationPlan[] = "Invalid printer installation plan.";
inline constexpr char kUnsafeInstallationFile[] = "Unsafe printer installation file.";
inline constexpr char kCannotPrepareRollback[] = "Cannot prepare printer rollback.";
inline constexpr char kCannotReplaceComponent[] = "Cannot replace printer component.";
// SyncPath raises kCannotSync whoever calls it, so a caller that wants this text instead has to
// catch that error and translate it.
inline constexpr char kCannotSyncInstallation[] = "Cannot sync printer installation state.";
inline constexpr char kCannotPersistInstallation[] = "Cannot persist printer installation state.";
inline constexpr char kCannotClearBackup[] = "Cannot clear printer installation backup.";
inline constexpr char kInvalidBackup[] = "Printer installation backup is invalid.";
inline constexpr char kCannotRemoveIncomplete[] = "Cannot remove incomplete printer component.";
// Covers two failures in one text, the setup and then its rollback, because a reply has room for a
// single message.
inline constexpr char kRollbackNeedsRepair[] =
    "Printer setup failed and rollback needs repair. Please retry setup.";
// State words, not sentences: a comparison with them is exact, so spelling and lower case are part
// of the value.
inline constexpr char kStatusInstalling[] = "installing";
inline constexpr char kStatusReady[] = "ready";

// Installer commands.
inline constexpr char kApprovalRequired[] =
    "Administrator approval and a signed application are required.";
inline constexpr char kInstallationInProgress[] = "Another printer installation is in progress.";
inline constexpr char kCannotSecureLock[] = "Cannot secure installer lock.";
// Gives the same advice as kServiceDisabled, but in one wording for both platforms.
inline constexpr char kPrintingRemoved[] =
    "Printing was removed by an administrator; use Enable Printing Support to reinstall.";
inline constexpr char kDowngrade[] =
    "A newer printer helper is installed. Update Quillpost; downgrades are not allowed.";
inline constexpr char kCannotClearStaging[] = "Cannot clear staged printer installation.";
inline constexpr char kCannotSecureStaging[] = "Cannot secure staged printer installation.";
inline constexpr char kCannotResolveSelf[] = "Cannot resolve helper executable.";
inline constexpr char kInvalidComponentFile[] = "Invalid printer component file.";
inline constexpr char kCannotStageComponent[] = "Cannot stage printer component.";
inline constexpr char kCannotCopyComponent[] = "Cannot copy printer component.";
inline constexpr char kCannotSecureComponent[] = "Cannot secure printer component.";
inline constexpr char kCannotFinishComponent[] = "Cannot finish installing printer helper.";
inline constexpr char kMixedRelease[] = "Printer components must come from the same release.";
inline constexpr char kCannotStagePam[] = "Cannot stage printer authentication.";
#ifdef __APPLE__
inline constexpr char kCannotStageLaunchDaemon[] = "Cannot stage launch daemon.";
#else
// As with kNotLaunchedByLaunchd, the Apple term stays in the name and only the text changes.
inline constexpr char kCannotStageLaunchDaemon[] = "Cannot stage the printer service definition.";
#endif
inline constexpr char kServiceNotReady[] =
    "The installed printer service did not become ready. Setup will roll back; please retry.";
inline constexpr char kCannotEnable[] = "Cannot enable printer support.";
inline constexpr char kRemovalApproval[] = "System-wide removal requires administrator approval.";
inline constexpr char kCannotRecordRemoval[] = "Cannot record printer removal.";
inline constexpr char kQueuesRemain[] =
    "Some print queues could not be removed. Please retry removal.";
inline constexpr char kCannotRemoveComponent[] = "Cannot remove printer component.";
inline constexpr char kCannotRemoveHelperFiles[] = "Cannot remove printer helper files.";
// Ends with its own newline, unlike the messages around it, so whoever writes it out should not
// add another.
inline constexpr char kDisabledMarkerText[] = "Removed by administrator\n";
// A format, not finished text: it takes two strings, one for the auth line and one for the account
// line. Each is the directory in front of "/pam-quillpost.so", so "/x" yields
// "/x/pam-quillpost.so", and a printf-style call that passes only one has undefined behaviour.
inline constexpr char kPamConfigurationFormat[] =
    "# Quillpost private IPP transport\nauth required %s/pam-quillpost.so\naccount required "
    "%s/pam-quillpost.so\n";

// Sessions.
inline constexpr char kCannotMonitorSession[] = "Cannot monitor printer session.";
inline constexpr char kExitedBeforeSetup[] = "Printer session exited before setup.";
inline constexpr char kInvalidServiceConfiguration[] = "Invalid print service configuration.";
inline constexpr char kNotListeningOnLoopback[] = "Print service is not listening on loopback.";
inline constexpr char kSessionActive[] = "This account already has an active printer session.";
inline constexpr char kIdentityConflict[] = "Printer account identity conflict.";
inline constexpr char kPreviousQueueNotRemoved[] = "The previous print queue could not be removed.";
inline constexpr char kExitedDuringSetup[] = "Printer session exited during setup.";
inline constexpr char kCannotActivateQueue[] = "Cannot activate the private print queue.";
inline constexpr char kQueueRemovalWillRetry[] =
    "The print queue could not be removed; cleanup will retry.";
inline constexpr char kCleanupPending[] = "Quillpost queue cleanup remains pending.";
// Complete as it stands, unlike kCleanupFailedPrefix, which begins with the same words but leaves
// its parenthesis open for the attempt number. A search for the shared words finds both.
inline constexpr char kCleanupFailed[] = "Quillpost queue cleanup failed.";
// Followed by " Quillpost File Printer" in a queue's description.
inline constexpr char kQueueDescriptionSuffix[] = " Quillpost File Printer";

// Unregistering.
inline constexpr char kPrinterNotRemoved[] = "A printer could not be removed.";
// Differs from kCannotRemoveOrphan only in the kind of printer it names, so keep that word when
// rewording either.
inline constexpr char kCannotRemoveLegacy[] = "Cannot remove a legacy Quillpost printer.";

}  // namespace quillpost::helper::messages
