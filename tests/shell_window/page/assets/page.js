// Records every policy violation, so a test can tell what the page's policy blocked.
window.__violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.__violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI });
});
window.__events = [];
window.__pageReady = true;
