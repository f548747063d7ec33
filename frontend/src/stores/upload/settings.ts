// The dashboard upload settings' shape and default.

// A stored object stands as it is: a field it lacks is undefined (off).
export type AutoDashboardUpload = { enabled?: boolean; deleteAfterUpload?: boolean };

export const DEFAULT_AUTO_DASHBOARD_UPLOAD: AutoDashboardUpload = { enabled: true, deleteAfterUpload: false };
