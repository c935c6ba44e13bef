// The login form's one script: the first click asks whether the console may
// notify of pages, so a sysop is asked once, at a moment they chose.
const ask = () => {
  if ('Notification' in window && Notification.permission === 'default')
    Notification.requestPermission().catch(() => {});
};
document.addEventListener('click', ask, { once: true });
